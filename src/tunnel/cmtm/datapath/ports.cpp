// Ports of sockets switched to tunnel transport: registered with the gateway
// (219/220), kept pending until it answers (221/222), sent again after a
// resume.
#include <cstdlib>
#include <mutex>
#include <vector>

#include "base/diagnose/log.h"
#include "tunnel/cmtm/cmtm_data.h"
#include "tunnel/cmtm/datapath/data_priv.h"
#include "tunnel/cmtm/session/session_priv.h"
#include "tunnel/mmtp/control_wire.h"

using namespace orv::cmtm;

namespace {

// Singly linked list of actions the gateway has not answered yet, with at most one entry per port.
// The entries come from calloc and are freed here, by ProcPortResponse or CMTM_ClearPortActions.
struct PortList {
  std::mutex lock;  // the port-register lock
  CMTM_PORT_ACTION_S* head = nullptr;
};

PortList& Ports() {
  static PortList p;
  return p;
}

// One entry per port: a later action replaces the earlier one in place.
bool RecordAction(uint16_t port, uint16_t action) {
  PortList& p = Ports();
  std::lock_guard lk(p.lock);
  // tail follows the link where a new entry would hang: the head itself for an empty list,
  // otherwise the next field of the last entry. Appending therefore needs no special case and
  // keeps the order of registration.
  CMTM_PORT_ACTION_S** tail = &p.head;
  for (CMTM_PORT_ACTION_S* a = p.head; a != nullptr; a = a->next) {
    if (a->port == port) {
      // Register followed by unregister for port 5060 leaves one entry that says unregister, so a
      // resume sends the latest wish and not both.
      a->action = action;
      return true;
    }
    tail = &a->next;
  }
  auto* entry = static_cast<CMTM_PORT_ACTION_S*>(std::calloc(1, sizeof(CMTM_PORT_ACTION_S)));
  if (entry == nullptr) return false;
  entry->port = port;
  entry->action = action;
  *tail = entry;
  return true;
}

// Sends one port message without touching the list. Any action other than CMTM_PORT_REGISTER goes
// out as an unregister. The frame is the header, 4 bytes in front of the value and the 2-byte
// port.
int SendPortMsg(uint16_t port, uint16_t action) {
  const uint8_t type = action == CMTM_PORT_REGISTER ? orv::mmtp::kMsgPortRegisterRequest
                                                    : orv::mmtp::kMsgPortUnregisterRequest;
  const uint32_t length = MMTP_API_GetMMTPMsgLen() + 4 + 2;
  std::vector<uint8_t> frame(length);
  MMTP_HDR_INFO_S hdr{};
  MMTP_SessionGetWords(&hdr.sessionWord1, &hdr.sessionWord2);
  hdr.sequence = ++g_seq;
  hdr.msgType = type;
  hdr.tlvCount = 1;
  if (MMTP_API_EncoderMsgHdr(frame.data(), length, &hdr) != 0) return 1;
  if (MMTP_API_EncoderPortRegisterRequest(frame.data(), length, port) != 0) return 1;
  return SendFrame(frame.data(), length);
}

// Log texts for the two directions of PortAction. begin is used directly as a format string and
// must take exactly one integer; the others are printed through %s.
struct Texts {
  const char* illegal;
  const char* begin;
  const char* addFailed;
  const char* sendFailed;
};
constexpr Texts kRegister{"Failure to register port: illegal parameter!",
                          "Begin to register port: port=[%d]",
                          "Failure to register port: add register action failed!",
                          "Failure to register port: send port register request failed!"};
constexpr Texts kUnregister{"Failure to unregister port: illegal parameter!",
                            "Begin unregister port: port=[%d]",
                            "Failure to unregister port: add register action failed!",
                            "Failure to unregister port: send port unregister request failed!"};

// Records the action before sending it, so an answer that arrives at once finds its entry. The
// list lock is free again during the send. A return of 1 after a failed send doesn't cancel the
// action, whereas port 0 or a failed allocation leaves nothing pending.
int PortAction(uint16_t port, uint16_t action, const Texts& text) {
  if (port == 0) {
    TLOG(DIAG_LEVEL_ERR, "%s", text.illegal);
    return 1;
  }
  TLOG(DIAG_LEVEL_WARN, text.begin, port);
  if (!RecordAction(port, action)) {
    TLOG(DIAG_LEVEL_ERR, "%s", text.addFailed);
    return 1;
  }
  // The action stays pending when the send fails: the resume sends it again.
  if (SendPortMsg(port, action) != 0) {
    TLOG(DIAG_LEVEL_ERR, "%s", text.sendFailed);
    return 1;
  }
  TLOG(DIAG_LEVEL_NOTICE, "Send port register request msg ok, port=[%d]!", port);
  return 0;
}

}  // namespace

int CMTM_API_RegisterPort(uint16_t port) { return PortAction(port, CMTM_PORT_REGISTER, kRegister); }

int CMTM_API_UnRegisterPort(uint16_t port) {
  return PortAction(port, CMTM_PORT_UNREGISTER, kUnregister);
}

// Sends the pending actions again in list order and stops at the first failure. Entries are not
// removed, so those already sent and those not reached all wait for an answer or the next resume.
int CMTM_ReSendRegisterRequest(void) {
  PortList& p = Ports();
  // Held across all the sends, which keeps the entries alive during the walk. The mutex is not
  // recursive, so nothing reached from SendPortMsg may take it again.
  std::lock_guard lk(p.lock);
  for (CMTM_PORT_ACTION_S* a = p.head; a != nullptr; a = a->next) {
    if (SendPortMsg(a->port, a->action) != 0) {
      TLOG(DIAG_LEVEL_ERR, "Failure to resend port register request: port=[%d], action=[%d]!",
           a->port, a->action);
      return 1;
    }
  }
  return 0;
}

void CMTM_ClearPortActions(void) {
  PortList& p = Ports();
  std::lock_guard lk(p.lock);
  while (p.head != nullptr) {
    // next is read before the free, as the entry can't be touched afterwards.
    CMTM_PORT_ACTION_S* next = p.head->next;
    std::free(p.head);
    p.head = next;
  }
}

// Returns 1 while an action for the port awaits its answer, 0 otherwise. A 0 does not tell whether
// the port is registered, since answered entries are removed. action may be null.
uint32_t CMTM_GetPortAction(uint16_t port, uint16_t* action) {
  PortList& p = Ports();
  std::lock_guard lk(p.lock);
  for (const CMTM_PORT_ACTION_S* a = p.head; a != nullptr; a = a->next) {
    if (a->port == port) {
      if (action != nullptr) *action = a->action;
      return 1;
    }
  }
  return 0;
}

namespace orv::cmtm {

// Removes the action an answer belongs to and reports the gateway's verdict. The action comes from
// the message type, chosen by ProcSideMsg.
int ProcPortResponse(const uint8_t* frame, uint32_t length, uint16_t tlvCount, uint16_t action) {
  MMTP_PORT_REGISTER_RSP_S rsp{};
  if (MMTP_API_DecoderPortRegisterResponse(frame, length, tlvCount, &rsp) != 0) {
    TLOG(DIAG_LEVEL_ERR,
         "Failure to decode port register/unregister response message, action=[%d]", action);
    return 1;
  }
  PortList& p = Ports();
  std::lock_guard lk(p.lock);
  CMTM_PORT_ACTION_S** link = &p.head;
  // Port and action must both match. If port 5060 was registered and then unregistered before the
  // first answer, the late register answer finds no match and the unregister stays pending for its
  // own answer. link points at the pointer to the entry, so the head is unlinked like any other.
  while (*link != nullptr && !((*link)->port == rsp.port && (*link)->action == action)) {
    link = &(*link)->next;
  }
  if (*link == nullptr) {
    TLOG(DIAG_LEVEL_WARN,
         "Failure to delete port register action: Action not found, port=[%d], action=[%d]!",
         rsp.port, action);
    return 1;
  }
  // A refusal is final for this request: resending it after a resume would
  // only be refused again, so the action is dropped either way.
  CMTM_PORT_ACTION_S* done = *link;
  *link = done->next;
  std::free(done);
  if (rsp.result != 0) {
    TLOG(DIAG_LEVEL_ERR, "Gateway refused port register/unregister, port=[%d], action=[%d], result=[%d]!",
         rsp.port, action, rsp.result);
    return 1;
  }
  TLOG(DIAG_LEVEL_NOTICE, "port register/unregister successfully, port=[%d], action=[%d]!",
       rsp.port, action);
  return 0;
}

}  // namespace orv::cmtm
