// The accessors of the SDK context's records (sdk/context/sdk_ctx.h): a
// reader takes a shared record under the context's lock and reads it after
// letting go; a writer publishes a new record. The configuration
// (sdk/config/config.h) includes this header.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "sdk/context/config_records.h"

// The context's records (shared, read-only); null with a log line without a
// context or record.
std::shared_ptr<const ORVANTA_BASE_CONFIG_S> Orvanta_SDK_Config_GetBaseConfig(void);
std::shared_ptr<const ORVANTA_GATEWAY_CONFIG_S> Orvanta_SDK_Config_GetGatewayConfig(void);
std::shared_ptr<const ORVANTA_APP_AUTH_RESULT_S> Orvanta_SDK_Config_GetAppAuthResult(void);
std::shared_ptr<const ORVANTA_POLICY_CFG_S> Orvanta_SDK_Config_GetPolicy(void);
std::shared_ptr<const ORVANTA_MDM_POLICY_S> Orvanta_SDK_Config_GetMdmPolicy(void);
// The runtime record; read and write its fields under the context's lock.
std::shared_ptr<ORVANTA_RUNTIME_CONFIG_S> Orvanta_SDK_Config_GetRuntimeConfig(void);
// A copy of the runtime record taken under the lock; none without one.
std::optional<ORVANTA_RUNTIME_CONFIG_S> Orvanta_SDK_Config_CopyRuntimeConfig(void);
std::optional<std::string> Orvanta_SDK_Config_GetCurrentUsername(void);
std::optional<std::string> Orvanta_SDK_Config_GetDeviceID(void);
// Copies (old out values freed); 1 without runtime config.
int Orvanta_SDK_Config_GetSessionID(char** userId, char** sessionId);
int Orvanta_API_Config_GetSessionID(char** userId, char** sessionId);
uint32_t Orvanta_SDK_Config_UseL4VPN(void);
uint32_t Orvanta_SDK_Config_IsAppAuthRel(void);
uint32_t Orvanta_SDK_Config_GetAppAuthRuntime(void);
void Orvanta_SDK_Config_SetAppAuthRuntime(uint32_t state);

namespace orv::sdk::config {
// Replaces one record of the context under its lock (null clears it).
void PublishBase(std::shared_ptr<const ORVANTA_BASE_CONFIG_S> record);
void PublishGateway(std::shared_ptr<const ORVANTA_GATEWAY_CONFIG_S> record);
void PublishAppAuth(std::shared_ptr<const ORVANTA_APP_AUTH_RESULT_S> record);
void PublishPolicy(std::shared_ptr<const ORVANTA_POLICY_CFG_S> record);
void PublishMdmPolicy(std::shared_ptr<const ORVANTA_MDM_POLICY_S> record);
}  // namespace orv::sdk::config
