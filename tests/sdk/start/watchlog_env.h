// Helpers of the watch-log and tracker scenarios: the SDK started with a
// session at the test gateway, the record files read through the store, and
// the uploads the gateway's page inflated.
#pragma once

#include <string>
#include <vector>

#include "env_fixture.h"
#include "support/gateway.h"
#include "support/gateway_session.h"
#include "support/watchlog_records.h"

namespace orv::sdk::test {

// Starts the SDK for "alice" (time zone UTC) with user id 7 and session s
// at the gateway.
void StartSdk(ChildEnv& env, orv::test::Gateway& gw);
using orv::test::SyncRuntimeNet;
// The record readers live with the other test support.
using orv::test::AllRecords;
using orv::test::Between;
using orv::test::Files;
using orv::test::kWatchLogPage;
using orv::test::Lines;
using orv::test::Records;
using orv::test::SortedLines;
using orv::test::Stored;
using orv::test::StoreRead;
using orv::test::StoreWrite;
using orv::test::Upload;
using orv::test::Uploads;

}  // namespace orv::sdk::test
