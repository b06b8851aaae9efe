// Socket adapter of the OS abstraction layer: the layer's BSD socket calls
// with the device's quirks (no SIGPIPE, non-blocking TCP, pauses after
// out-of-memory and unreachable-host errors, a five-second UDP drop window),
// the gateway-socket binding kept by the `ssl_stream` adapter, network
// activation, and the local stream socket that wakes the connection
// manager's poll loop.
//
// Error numbers are Linux errno values (ENOMEM, EHOSTUNREACH): the device's
// BSD numbers are never compared.
//
// Locks. The socket lock (g_pMut, created by VOS_SocketInit) is held by
// VOS_CloseSocket and by every access to the adapter's table of bound
// sockets. Activation is serialised by a try-lock, stream closing by its own
// mutex. Shared words below are relaxed atomics.
#pragma once

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

// ---- Process-wide network state -------------------------------------------

// 1 connected, anything else not connected; 1 at process start.
extern std::atomic<uint32_t> g_ulConnectStatus;
// 1: every activation is performed; 0: at most one per 30 seconds.
extern std::atomic<uint32_t> g_ulIphoneActiveNetWorkFlg;
// UDP drop record: bit 0 out of memory, bit 1 host unreachable (further bits
// belong to the connection manager); duration in seconds; failure second.
extern std::atomic<uint32_t> g_uliPhoneENomem;
extern std::atomic<uint32_t> g_uliPhoneDropUdpsDuration;
extern std::atomic<uint32_t> g_uliPhoneENomemOccurTime;
// Diagnostic counters.
extern std::atomic<uint32_t> g_ulENomemTimes;
extern std::atomic<uint32_t> g_ulRunThreadState;  // 7/8 around activation, 9/10 around ioctl
extern std::atomic<uint32_t> g_ulRealActiveNetworkTimes;
extern std::atomic<uint32_t> g_ulLocalSocketSend;
extern std::atomic<uint32_t> g_ulLocalSocketRecv;

inline constexpr uint32_t VOS_UDP_DROP_ENOMEM = 0x1;
inline constexpr uint32_t VOS_UDP_DROP_EHOSTUNREACH = 0x2;
inline constexpr uint32_t VOS_UDP_DROP_SECONDS = 5;

// ---- Layer start and stop ---------------------------------------------------

// Creates the socket lock and activates the network once; 0, or 1 when the
// lock cannot be made. Called from VOS_Main.
uint32_t VOS_SocketInit(void);
// Releases and forgets the stream adapter, closing the sockets it still
// binds and its activation socket; a later start creates a new one.
void VOS_SocketRelease(void);

// ---- Socket calls -------------------------------------------------------------

// socket(); SIGPIPE is never raised by the layer's sockets; stream sockets
// are made non-blocking. The descriptor or -1.
int VOS_Socket(int family, int type, int protocol);
int VOS_Bind(int s, const struct sockaddr* address, socklen_t length);
int VOS_Shutdown(int s, int how);
int VOS_Getsockname(int s, struct sockaddr* address, socklen_t* length);
int VOS_Setsockopt(int s, int level, int name, const void* value, socklen_t length);
int VOS_CloseUdpSocket(int s);
// connect(); ENOMEM is counted and pauses 2 s, EHOSTUNREACH pauses 1 s;
// errno survives the pause.
int VOS_Connect(int s, const struct sockaddr* address, socklen_t length);
// recvfrom(); on -1 the same counting and pauses as VOS_Connect.
ssize_t VOS_Recvfrom(int s, void* buffer, size_t length, int flags, struct sockaddr* from,
                     socklen_t* fromLength);
ssize_t VOS_Recv(int s, void* buffer, size_t length, int flags);
ssize_t VOS_Send(int s, const void* buffer, size_t length, int flags);
// sendto(); ENOMEM or EHOSTUNREACH opens the UDP drop window (bit 0 or 1,
// 5 seconds, now) with a log line; errno kept.
ssize_t VOS_Sendto(int s, const void* buffer, size_t length, int flags, const struct sockaddr* to,
                   socklen_t toLength);
int VOS_Select(int nfds, fd_set* readSet, fd_set* writeSet, fd_set* errorSet,
               struct timeval* timeout);
in_addr_t VOS_Inet_addr(const char* text);
// Only FIONBIO with *argument 0 or 1, SIOCATMARK and FIONREAD reach the
// system; anything else (or a null argument) is -1 without a call.
int VOS_IoctlSocket(int s, unsigned long command, int* argument);
// 0 when `s` is not an open descriptor; otherwise closes it (and whatever
// binding it has) under the socket lock and returns -1, as callers expect.
int VOS_CloseSocket(int s);
// Dotted text of `address` (network order) into 16 bytes of `destination`.
void VOS_Inet_ntoa_b(struct in_addr address, char* destination);
int VOS_GetSocketError(void);
struct hostent* VOS_Gethostbyname(const char* name);
// The stack's address and command forms equal the system's: identities.
int VOS_GetSystemSockAddrLen(int length);
struct sockaddr* VOS_SetWyxAddrToSys(struct sockaddr* address);
int VOS_SetSystemSockAddrLen(int length);
int VOS_SetSystemSockFamily(int family);
unsigned long VOS_GetSystemIoctlCmd(unsigned long command);
// Both keep errno; 0 seconds only logs.
void VOS_sleep(uint32_t seconds);
int VOS_usleep(uint32_t microseconds);

// ---- Gateway connections ------------------------------------------------------

// Usable UDPS payload of a TCP socket: its TCP_MAXSEG (1410 when unreadable
// as a value in 1..1460) minus 20. 0, or 1 for a null output.
uint32_t VOS_GetUDPSMaxDataSize(int s, uint32_t* size);
// Binds the socket to the adapter; below 0 pauses 3 s. Its result.
int VOS_OpenConnToHost(int s);
void VOS_SocketActivate(void);
void VOS_SetNetWorkFlgYes(void);
void VOS_SetNetState(uint32_t state);
uint32_t VOS_GetNetState(void);    // 0 when the connect status is 1, else 1
// Waits up to `ms` for the connect status to become 1 (set through the two
// setters above); VOS_GetNetState after.
uint32_t VOS_WaitNetUsable(uint32_t ms);
uint32_t VOS_GetConnected(void);   // 0 usable, 1 not
void VOS_NetConnected(void);       // the network came back: repair
uint32_t VOS_GetSysFreeMem(void);  // KiB

inline constexpr uint32_t VOS_PLATFORM_NAME_LEN = 128;
struct VOS_SYSTEM_INFO_S {
  uint32_t ulPlatformType;  // 9 on this platform
  char acPlatformName[VOS_PLATFORM_NAME_LEN];
};
uint32_t VOS_GetSystemInfo(VOS_SYSTEM_INFO_S* info);  // 0, or 1 for null

// The Documents directory without a trailing separator into `buffer` (512
// bytes); the buffer, or null. The directory is the application's home:
// VOS_SetDocumentsDir sets it (null restores "$HOME/Documents").
inline constexpr uint32_t VOS_CFG_PATH_LEN = 512;
char* VOS_GetCfgFilePath(char* buffer);
void VOS_SetDocumentsDir(const char* path);

// ---- Wake-up socket -----------------------------------------------------------

// Path "<Documents>/kvy_loc_soc_<pid>"; a path that does not fit sun_path is
// refused (logged, -1 / 1).
int VOS_CreateLocalServerSocket(void);
int VOS_CreateLocalClientSocket(void);
int VOS_AcceptLocalClientSocket(int server);
void VOS_CloseLocalSocket(int s);
// Up to 3 attempts 100 ms apart, then the path is removed; 0 or 1.
uint32_t VOS_Connect2LocalSeverSocket(int client);
// One byte 0x4C; 0, or 1 when the send fails.
uint32_t VOS_NotifyLocalServerSocket(int client);
// Reads and discards what is waiting; 0, or 1 when the read fails.
uint32_t VOS_ReadNotifyLocalServerSocket(int accepted, char* buffer, uint32_t size);

// The connection manager's wake-up of its poll loop, called by
// VOS_SetNetState and on a stream error. Installed by the connection manager.
void VOS_SetPollWakeHook(int (*wake)(void));

// ---- Stream adapter -------------------------------------------------------------

// Keeps the bookkeeping of each gateway socket's keep-alive binding (a read
// and a write stream in the device's terms; here a record that owns the
// descriptor and does nothing else) and the held-open pair of the last
// connection closed while the link was down. Nothing here ever sets
// `connected` to NO but a stream error event or setConnected.
class ssl_stream {
 public:
  enum class StreamEvent { kOpenCompleted, kHasBytesAvailable, kHasSpaceAvailable, kErrorOccurred };
  struct Stream {
    bool open = false;
    bool voip = false;  // network service type VoIP (read stream only)
  };
  struct StreamPair {
    int fd = -1;  // owned: closing the pair closes it
    Stream read;
    Stream write;
  };

  // The single instance, created on first use; ReleaseInstance forgets it
  // (layer shutdown), closing every socket it still binds.
  static ssl_stream* GetInstance();
  static void ReleaseInstance();

  ssl_stream();
  ~ssl_stream();
  ssl_stream(const ssl_stream&) = delete;
  ssl_stream& operator=(const ssl_stream&) = delete;

  double getAvailableMemory();
  void handleEvent(int sock, StreamEvent event);
  void streamSetNetWorkFlgYes();
  int streamActiveNetwork();     // 0 or -1
  int openConnToHost(int sock);  // 0 or -1
  void disableVOIP() {}
  void enableVOIP() {}
  // Callers hold the socket lock (VOS_CloseSocket does).
  void closeConn(int sock);
  void closeStream(int sock);
  void repair();

  bool connected() const { return connected_.load(std::memory_order_relaxed); }
  void setConnected(bool value) { connected_.store(value, std::memory_order_relaxed); }
  // Snapshot of the table (socket number as decimal text to its pair).
  std::map<std::string, StreamPair> pSocketStream();
  std::mutex& dataLock() { return dataLock_; }
  uint32_t count() const { return count_.load(std::memory_order_relaxed); }
  uint32_t oldSock() const { return oldSock_.load(std::memory_order_relaxed); }
  uint32_t sock() const { return sock_.load(std::memory_order_relaxed); }
  uint32_t lastActivation() const { return lastActivation_.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint32_t> count_{0};
  std::atomic<uint32_t> sock_{0};
  std::atomic<uint32_t> oldSock_{0};
  std::atomic<bool> connected_{true};
  std::mutex tableMu_;  // guards table_ (taken inside the socket lock)
  std::map<std::string, StreamPair> table_;
  std::mutex dataLock_;    // exposed, unused
  int activationFd_ = -1;  // guarded by the activation mutex
  std::atomic<uint32_t> lastActivation_{0};
};

// ---- Seams for tests ------------------------------------------------------------

// Every member optional; null members (or a null record) restore the real
// one. wallSeconds: the wall clock in seconds (drop window, activation
// spacing). sleepMicros: the layer's pauses. activationTarget: the address
// an activation opens a connection to (default: a documentation address on
// port 80 that never answers).
struct VOS_SOCKET_SEAMS_S {
  uint32_t (*pfnWallSeconds)(void);
  void (*pfnSleepMicros)(uint64_t micros);
  const struct sockaddr_in* pstActivationTarget;
};
void VOS_SocketSetSeams(const VOS_SOCKET_SEAMS_S* seams);
