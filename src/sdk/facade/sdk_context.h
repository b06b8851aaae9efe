// SDKContext: what an application starts and stops the SDK with. The
// application fills an SDKContextOption (user name, work path, extra CA
// certificates, the external identity's keychain group, switches) and hands
// it to initWith:; the context keeps the switches, passes the core's ones
// down, lets the environment start load the option's CA certificates, then
// rebuilds the error texts and starts the gesture lock when the user is
// known. It also holds the SDK message delegate, and on becoming active on
// an unchanged network resets the tunnel back-off and re-detects the tunnel.
//
// Owner: any thread (the operations run on the caller's). The three
// switches and the event handler are atomics; delegateMu_ guards the
// message delegate; the error texts and the kept option have their own
// mutexes in sdk_context.cpp. The become-active work runs on the
// BackgroundQueue holding a reference to the context.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/notification_center.h"
#include "sdk/context/sdk_ctx.h"
#include "sdk/product/sdk_message.h"

namespace orv::sdk {

// A plain object the application fills; every field is its own property.
class SDKContextOption {
 public:
  SDKContextOption();  // the defaults below
  static std::shared_ptr<SDKContextOption> init();
  // Defaults, then the three values and useGestrueLock YES.
  static std::shared_ptr<SDKContextOption> initWithUserName(std::optional<std::string> userName,
                                                            std::optional<std::string> workpath, bool sdkeyAuth);
  static std::shared_ptr<SDKContextOption> initWithUserName(std::optional<std::string> userName,
                                                            std::optional<std::string> workpath, bool sdkeyAuth,
                                                            bool useGestureLock);

  // Appends a non-empty PEM text; nil or "" answers NO and adds nothing.
  bool addCert(const std::optional<std::string>& pem);
  // Appends the whole file's contents (not validated); NO when unreadable.
  bool addCertFromFile(const std::string& path);

  std::optional<std::string> userName = std::string();  // nil: the work path alone
  std::optional<std::string> workPath = std::string();
  bool sdkeyAuth = false;  // kept for the application
  std::vector<std::string> certs;
  std::optional<std::string> externalCertAccessGroup;
  bool externalCertAccessGroupManager = false;
  bool shouldShieldIntrannetOnCarrier = true;
  bool enableSDKMdmCheck = true;
  bool useGestrueLock = true;
  bool enableUnifiedAccount = false;
  bool lockWhenInit = false;
  // Accept a gateway certificate that cannot be verified (off: every
  // gateway connection checks the chain and the host name or IP address).
  // Only for a gateway that cannot present a verifiable certificate; each
  // start with it on logs a warning.
  bool allowUnverifiedGateway = false;
};

// Application-given texts by error id (nil: a null pointer).
using SDKErrorTextsById = std::map<std::string, std::string>;

class SDKContext : public std::enable_shared_from_this<SDKContext> {
 public:
  // The single context, made once: its event handler, the tunnel-status
  // hook, the become-active observer.
  static std::shared_ptr<SDKContext> getInstance();
  // Forgets the single context (tests, before their runtime goes: the
  // context observes the runtime's notification centre).
  static void releaseInstance();

  // Sets the SDK log level and starts the SDK log service in the directory;
  // only when it started, the SDK's log sink becomes the tunnel's callback.
  static void setLogParam(const std::optional<std::string>& directory, int logLevel);
  // Hands the application's own log callback to the SDK.
  static void setLogCallback(OrvantaLogCallback callback);

  // YES when the environment is up (see the steps in sdk_context.cpp).
  bool initWith(const std::shared_ptr<SDKContextOption>& option);
  // init: (work path alone) and init:andWorkPath: (user name, work path).
  bool init(const std::optional<std::string>& workPath);
  bool init(const std::optional<std::string>& userName, const std::optional<std::string>& workPath);
  bool reset();
  bool uninit();
  bool resetUser(const std::optional<std::string>& userName);
  std::optional<std::string> getVersion() const { return std::nullopt; }
  void forceTurnelReconnect();

  // The SDK message delegate (not retained).
  void setMessageDelegate(const std::shared_ptr<SDKObject>& delegate);
  std::shared_ptr<SDKObject> getMessageDelegate() const;

  bool getUseGestureLock() const { return useGestrueLock_.load(); }
  bool getLockWhenInitStatus() const { return lockWhenInit_.load(); }
  bool getShouldShieldIntrannetOnCarrier() const { return shouldShieldIntrannetOnCarrier_.load(); }
  void setUseGestrueLock(bool on) { useGestrueLock_.store(on); }
  void setLockWhenInit(bool on) { lockWhenInit_.store(on); }
  void setShouldShieldIntrannetOnCarrier(bool on) { shouldShieldIntrannetOnCarrier_.store(on); }

  std::shared_ptr<SDKEventHandler> sdkEventHandler() const { return std::atomic_load(&eventHandler_); }
  void setSdkEventHandler(std::shared_ptr<SDKEventHandler> handler) { std::atomic_store(&eventHandler_, std::move(handler)); }

  // Rebuilds the Chinese and English error texts from the SDK bundle's
  // "ErrorIDWithErrorMsg" list and its two string tables.
  void setChErrorAndEnErrorInDic();
  // Replaces the texts of known message keys by the application's own.
  void setChiErrorMsgByErrorID(const SDKErrorTextsById* texts);
  void setEnErrorMsgByErrorID(const SDKErrorTextsById* texts);
  // Snapshots of the two dictionaries (message key to text).
  static std::map<std::string, std::string> zhErrorDic();
  static std::map<std::string, std::string> enErrorDic();

  // Starts the gesture lock at initialisation when the user is known.
  void InitGestureLockInSDKInit();
  // Observer of the application becoming active (work on the global queue).
  void applicationDidBecomeActive();

  SDKContext();
  ~SDKContext();
  SDKContext(const SDKContext&) = delete;
  SDKContext& operator=(const SDKContext&) = delete;

 private:
  std::atomic<bool> useGestrueLock_{true};
  std::atomic<bool> lockWhenInit_{false};
  std::atomic<bool> shouldShieldIntrannetOnCarrier_{true};
  std::shared_ptr<SDKEventHandler> eventHandler_;
  mutable std::mutex delegateMu_;
  std::weak_ptr<SDKObject> messageDelegate_;
  platform::Registration activeObserver_;
};

}  // namespace orv::sdk
