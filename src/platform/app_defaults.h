// What a plain Linux program gets without any file, and how to override it.
//
// On the phone an app is installed with an Info.plist, signed entitlements
// and a sandbox; a program on Linux has none of them. The platform gives it
// these defaults, each replaced by the override beside it:
//
// | what                 | default                                  | override                              |
// |----------------------|------------------------------------------|---------------------------------------|
// | sandbox folder       | $XDG_DATA_HOME/orvanta, else             | Runtime::Options::root (a runtime the |
// |                      | $HOME/.local/share/orvanta; it holds     | program installs)                     |
// |                      | home/Documents, home/Library, bundle/    |                                       |
// | bundle identifier    | the executable's file name (process      | CFBundleIdentifier of                 |
// |                      | default runtime only)                    | <sandbox>/bundle/Info.plist           |
// | keychain seed        | "LOCAL"                                  | ORV_ENTITLEMENTS: a file of           |
// | keychain bundle id   | the bundle identifier above              | "seed = ...", "bundle-id = ...",      |
// | keychain groups      | the key space's two groups (below)       | "group = ..." lines (keychain.h), or  |
// |                      |                                          | Keychain::configureShared()           |
// | keychain folder      | $XDG_DATA_HOME/orvanta-keychain, else    | KeychainConfig::root                  |
// |                      | $HOME/.local/share/orvanta-keychain      |                                       |
// | CA certificates      | the system's (/etc/ssl/certs) for the    | Runtime::Options::systemCaFolder; the |
// |                      | process default runtime                  | SDK's SDKContextOption certs          |
//
// Key-space access groups. The SDK keeps its records in the keychain groups
// "<seed>.<first two dot-separated parts of the bundle id>.orvanta.keyspace"
// and "...orvanta.GenericKeychain", so that apps "a.b.x" and "a.b.y" of one
// seed share them. An app must be entitled to them: the defaults above
// grant both; an entitlements file must list them as "group" lines (for
// seed SEED1 and bundle id a.b.app: "group = SEED1.a.b.orvanta.keyspace").
// Without them, or without a bundle identifier, the SDK's start fails with
// an error naming what is missing instead of running over a store it could
// not keep.
//
// Owner: any thread (pure functions).
#pragma once

#include <string>
#include <string_view>

#include "platform/keychain.h"

namespace orv::platform {

// The file name of the running executable ("" when unknown).
std::string executableName();

// "<seed>.<first two parts of bundleId>.<suffix>" (a one-part bundle id
// gives "<seed>.<bundleId>.<suffix>").
std::string keySpaceAccessGroup(std::string_view seed, std::string_view bundleId, std::string_view suffix);

// The entitlements of a program without a file: seed "LOCAL", the given
// bundle id and the key space's two groups; for an empty bundle id,
// "local.app" and no group.
Entitlements defaultEntitlements(const std::string& bundleId);

}  // namespace orv::platform
