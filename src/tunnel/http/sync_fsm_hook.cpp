// The encrypted file store starts the synchronous interface through its HTTP
// initialisation hook. Kept apart so only programs that install the hook
// need the store.
#include "security/fsm/fsm_hooks.h"
#include "tunnel/http/kvy_http_sync.h"

void KVY_HTTP_InstallFsmHook(void) {
  FSM_Hooks hooks = FSM_GetHooks();
  hooks.httpGlobalInit = KVY_HTTP_FsmGlobalInit;
  FSM_SetHooks(&hooks);
}
