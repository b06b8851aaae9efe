// Recursive mutexes for the key-management library, and the app-wide
// encrypt-and-encode functions under the tunnel library's names.
#include <pthread.h>

#include <cerrno>
#include <cstdlib>

#include "base/diagnose/log.h"
#include "base/log/log_service.h"
#include "sdk/osal/osal.h"
#include "security/crypt/app_crypt.h"

int Orvanta_CreateMutex(pthread_mutex_t** mutex) {
  if (mutex == nullptr) return 0;
  auto* m = static_cast<pthread_mutex_t*>(std::malloc(sizeof(pthread_mutex_t)));
  if (m == nullptr) return 0;
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  const int rc = pthread_mutex_init(m, &attr);
  pthread_mutexattr_destroy(&attr);
  if (rc != 0) {
    TLOG(DIAG_LEVEL_ERR, "Orvanta_CreateMutex: init failed %d", rc);
    std::free(m);
    return 0;
  }
  *mutex = m;
  return 1;
}

// The memory goes with the mutex: the library never touches it again.
int Orvanta_DestoryMutex(pthread_mutex_t* mutex) {
  if (mutex == nullptr) return EINVAL;
  const int rc = pthread_mutex_destroy(mutex);
  if (rc == 0) std::free(mutex);
  return rc;
}

// Lock errors go to the callback kept by mutex_set_log_callback.
int Orvanta_LockMutex(pthread_mutex_t* mutex) {
  const int rc = mutex == nullptr ? EINVAL : pthread_mutex_lock(mutex);
  if (rc != 0) mutex_log_err("Orvanta_LockMutex failed, err %d", rc);
  return rc;
}

int Orvanta_unLockMutex(pthread_mutex_t* mutex) {
  const int rc = mutex == nullptr ? EINVAL : pthread_mutex_unlock(mutex);
  if (rc != 0) mutex_log_err("Orvanta_unLockMutex failed, err %d", rc);
  return rc;
}

int KVY_API_EncryptAndEncode(const char* plain, uint32_t length, char** outText) {
  return Orvanta_EncryptAndEncode(plain, length, outText);
}

int KVY_API_DecodeAndDecrypt(const char* text, char** outBuffer, uint32_t* outLength) {
  return Orvanta_DecodeAndDecrypt(text, outBuffer, outLength);
}
