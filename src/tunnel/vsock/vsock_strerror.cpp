// Texts of the virtual-socket error numbers.
#include <cstdio>
#include <cstring>
#include <iterator>

#include "base/diagnose/log.h"
#include "tunnel/vsock/vsock_priv.h"

namespace {

// One code with one of its texts. The texts are string literals, so a pointer to one stays valid
// for the whole run; their leading and trailing spaces are part of what callers get.
struct ErrorRow {
  int code;
  const char* text;
};

// In table order; -1 and -35 have two rows each, whose texts are joined.
// The later rows of -107, -108 and -109 are never reached.
constexpr ErrorRow g_stErrorInfo[] = {
    {-1, " Operation not permitted "},
    {-1, " KVY_EINVAL "},
    {-2, " No such file or directory "},
    {-3, " No such process "},
    {-4, " Interrupted system call "},
    {-5, " Input/output error "},
    {-6, " Device not configured "},
    {-7, " Argument list too long "},
    {-8, " Exec format error "},
    {-9, " Bad file descriptor "},
    {-10, " No child processes "},
    {-11, " Resource deadlock avoided "},
    {-12, " Cannot allocate memory "},
    {-13, " Permission denied "},
    {-14, " Bad address "},
    {-15, " Block device required "},
    {-16, " Device busy "},
    {-17, " File exists "},
    {-18, " Cross-device link "},
    {-19, " Operation not supported by device "},
    {-20, " Not a directory "},
    {-21, " Is a directory "},
    {-22, " Invalid argument "},
    {-23, " Too many open files in system "},
    {-24, " Too many open files "},
    {-25, " Inappropriate ioctl for device "},
    {-26, " Text file busy "},
    {-27, " File too large "},
    {-28, " No space left on device "},
    {-29, " Illegal seek "},
    {-30, " Read-only file system "},
    {-31, " Too many links "},
    {-32, " Broken pipe "},
    {-33, " Numerical argument out of domain "},
    {-34, " Result too large "},
    {-35, " Resource temporarily unavailable "},
    {-35, " Operation would block "},
    {-36, " Operation now in progress "},
    {-37, " Operation already in progress "},
    {-38, " Socket operation on non-socket "},
    {-39, " Destination address required "},
    {-40, " Message too LONG "},
    {-41, " Protocol wrong type for socket "},
    {-42, " Protocol not available "},
    {-43, " Protocol not supported "},
    {-44, " Socket type not supported "},
    {-45, " Tunnel offline "},  // what the calls mean by -45, not the generic errno text
    {-46, " Protocol family not supported "},
    {-47, " Address family not supported by protocol family "},
    {-48, " Address already in use or local ports used up "},  // connect also gives it when no port is free
    {-49, " Can't assign requested address "},
    {-50, " Network is down "},
    {-51, " Network is unreachable "},
    {-52, " Network dropped connection on reset "},
    {-53, " Software caused connection abort "},
    {-54, " Connection reset by peer "},
    {-55, " No buffer space available "},
    {-56, " Drops a packet because queue us full "},
    {-57, " Socket is already connected "},
    {-58, " Socket is not connected "},
    {-59, " Can't send after socket shutdown "},
    {-60, " Too many references: can't splice "},
    {-61, " Operation timed out "},
    {-62, " Connection refused "},
    {-63, " Too many levels of symbolic links "},
    {-64, " File name too long "},
    {-65, " Host is down "},
    {-66, " No route to host "},
    {-67, " Directory not empty "},
    {-68, " Too many processes "},
    {-69, " Too many users "},
    {-70, " Disc quota exceeded "},
    {-71, " Stale NFS file handle "},
    {-72, " Too many levels of remote in path "},
    {-73, " RPC struct is bad "},
    {-74, " RPC version wrong "},
    {-75, " RPC prog. not avail "},
    {-76, " Program version wrong "},
    {-77, " Bad procedure for program "},
    {-78, " No locks available "},
    {-79, " Function not implemented "},
    {-80, " Inappropriate file type or format "},
    {-81, " Authentication error "},
    {-82, " Need authenticator "},
    {-83, " Must be equal largest errno "},
    {-84, " restart syscall "},
    {-85, " don't modify regs,  just return "},
    {-86, " don't create task "},
    {-87, " don't delete task "},
    {-88, " have not task "},
    {-89, " can't set pritioy "},
    {-90, " time is out "},
    {-91, " ev_nowait is select "},
    {-92, " node's object table full "},
    {-93, " delete queue fail "},
    {-94, " send message fail "},
    {-95, " receive message fail "},
    {-96, " sm create fail "},
    {-97, " sm delete fail "},
    {-98, " sm p fail "},
    {-99, " sm v fail "},
    {-100, " has not find the tcb "},
    {-101, " has not create tcb "},
    {-102, " tcb has not delete "},
    {-103, " KVY_ENONBIO "},
    {-104, " KVY_ENOASYNC "},
    {-105, " KVY_ENOSETOWN "},
    {-106, " KVY_ENOGETOWN "},
    {-107, " KVY_ENOFIONBIO "},
    {-108, " KVY_ENOFIOASYNC "},
    {-109, " KVY_ENOFIOBACKCALL "},
    {-107, " KVY_ECANTTCB "},
    {-108, " KVY_EUIO "},
    {-109, " KVY_ENOPROTO "},
    {-110, " KVY_ENOMG "},
    {-111, " KVY_EBLOCKING "},
    {-112, " KVY_ENOTUDPSOCK "},
    {-113, " KVY_ETCBINUSE "},
    {-114, " KVY_ESNDBUFHIWAT "},
    {-120, " KVY_EMORECONTROL "},
    {-121, " KVY_EVOIDINPCB "},
    {-122, " KVY_EVOIDTCPCB "},
    {1000, " KVY_ENOREMOTEHOST "},
    {1001, " KVY_ENOREMOTEADDR "},
    {1002, " KVY_ENOBUF "},
    {1003, " call unbind return this error for not bind yes"},
};
// Adding or dropping a row stops the build until this number is changed with it.
static_assert(std::size(g_stErrorInfo) == 126);

// Has to hold two texts, the " or " between them and the terminating zero. The longest pair now is
// that of -35: 34 + 4 + 23 = 61 characters. snprintf would cut a longer one short rather than
// overrun.
constexpr size_t kBufferSize = 100;

}  // namespace

// Gives the text for a code, or null when the code is out of range or has no row, so callers must
// check before printing. The result is either a table literal or this thread's buffer, and the
// caller must not free it. Only a joined text uses the buffer; a caller that wants to keep one
// past its next call has to copy it.
const char* kvy_strerror(int code) {
  // Per calling thread: a joined text stays valid until the same thread
  // asks again, whatever other threads do.
  thread_local char buffer[kBufferSize];
  // Runs on every call, even one that is then refused or answered from the table, so a joined text
  // returned earlier to this thread turns empty here.
  std::memset(buffer, 0, sizeof buffer);
  // Lets through the negative codes and those from 1000 up, where the table has its rows. Zero is
  // refused too, so success has no text and gives null.
  if ((code >= 0 && code <= 999) || code > 1004) {
    TLOG(DIAG_LEVEL_WARN, "Parameter error,  must be less then 0!");
    return nullptr;
  }
  constexpr size_t n = std::size(g_stErrorInfo);
  // The codes have gaps and repeats and are not in strict order, so a row cannot be found by
  // index. The scan stops at the first row with the code, which makes row order matter.
  for (size_t i = 0; i < n; ++i) {
    if (g_stErrorInfo[i].code != code) continue;
    // Only the row directly after the match is looked at, so two texts for one code are joined
    // only while their rows are neighbours. For -107 the next row is -108, and the first text is
    // returned alone. The bound on i + 1 keeps a match on the last row, 1003 at index 125, from
    // reading past the table.
    if (i + 1 < n && g_stErrorInfo[i + 1].code == code) {
      // The spaces within the texts stay, so -1 gives " Operation not permitted  or  KVY_EINVAL "
      // with two spaces on each side of "or".
      std::snprintf(buffer, sizeof buffer, "%s or %s", g_stErrorInfo[i].text, g_stErrorInfo[i + 1].text);
      return buffer;
    }
    return g_stErrorInfo[i].text;
  }
  // Reached by codes that pass the range check but have no row, such as -115 to -119; unlike a
  // refused code, they leave no log line.
  return nullptr;
}
