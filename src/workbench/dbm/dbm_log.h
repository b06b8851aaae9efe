// Log lines of the message database: tag "DBM", "[thread,line] [function] =>".
#pragma once

#include "workbench/public/core_log.h"

#define DBM_LOG(level, format, ...) \
  ORV_CORE_FLOG("DBM", (level), "[%lu,%d] [%s] => " format __VA_OPT__(, ) __VA_ARGS__)
#define DBM_ERR(format, ...) DBM_LOG(ORVANTA_LOG_ERR, format __VA_OPT__(, ) __VA_ARGS__)
