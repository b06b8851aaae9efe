"""Test gateway: control protocol codec, TLS listener, command channel."""
