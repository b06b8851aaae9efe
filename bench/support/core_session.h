// The workspace core of a benchmark against the loopback test gateway: the
// SDK session of gateway_session.h, the gateway's certificate unchecked, the
// shell's hooks installed, the request dispatcher and the core started.
// Header-only: every benchmark program is one file.
#pragma once

#include <cstdint>
#include <string>

#include "app/shell/channel.h"
#include "app/shell/vos_hooks.h"
#include "gateway_session.h"  // beside this file (tests/ has one of that name)
#include "workbench/gateway/conn.h"
#include "workbench/shell/shell.h"
#include "workbench/startup/main.h"
#include "workbench/wuikm/wuikm.h"

namespace orv::bench {

// Empty when the core started; else which step failed.
inline std::string StartCoreSession(uint16_t port, const std::string& userId, const std::string& sessionId) {
  if (!StartGatewaySession(port, userId, sessionId)) return "client";
  g_ulSSLVerifyPeer.store(0);
  const ORVANTA_SHELL_FUNCS_S table = orv::app::shell::hookEntries(orv::app::shell::channelEntries());
  Orvanta_Shell_Install(&table);
  WUIKM_CWebserver_CTXInit();
  if (Mavlen_Main_Init() != 0) return "core";
  return {};
}

}  // namespace orv::bench
