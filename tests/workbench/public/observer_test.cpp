// Subject and observers: name rules, notification with drops, walking,
// data ownership and concurrent registration.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/log_tail.h"
#include "workbench/public/public.h"

namespace {

// Observer data recording its calls; `drop` makes update answer 1.
struct Probe {
  // The probes a fixture makes share one vector, so the order of entries shows the order of calls
  // across observers.
  std::vector<std::string>* calls;
  std::string name;
  // Returned by both Update and Walk. After an update a nonzero answer costs the observer its
  // registration; after a walk it has no effect.
  uint32_t answer;
  int* frees;
};

// The subject data is read as a C string, so a test that notifies observers using Update must
// first set text as the subject's data.
uint32_t Update(void* subjectData, void* observerData) {
  auto* p = static_cast<Probe*>(observerData);
  p->calls->push_back(p->name + "<-" + static_cast<const char*>(subjectData));
  return p->answer;
}

uint32_t Walk(void* observerData) {
  auto* p = static_cast<Probe*>(observerData);
  p->calls->push_back("walk " + p->name);
  return p->answer;
}

// Counts the call and deletes nothing. A "freed" probe therefore stays readable, and a second free
// shows as a wrong count instead of a crash.
void FreeProbe(void* data) { ++*static_cast<Probe*>(data)->frees; }

uint32_t Keep(void*, void*) { return 0; }

struct SubjectFixture : ::testing::Test {
  void SetUp() override { subject = Orvanta_InitSubject("App Status Changing Subject"); }
  // Runs before the fixture's destructor deletes the probes, so data still registered is valid
  // when FreeProbe touches it. A test whose observers carry some other type must release the
  // subject itself, because FreeProbe casts whatever it gets to Probe.
  void TearDown() override { Orvanta_ReleaseSubject(&subject, FreeProbe); }
  // The fixture keeps ownership even when a registration is refused or the data is "freed". The
  // vector holds pointers, so its growth never moves a probe that an observer already refers to.
  Probe* probe(const std::string& name, uint32_t answer = 0) {
    probes.push_back(new Probe{&calls, name, answer, &frees});
    return probes.back();
  }
  ~SubjectFixture() override {
    for (Probe* p : probes) delete p;
  }

  ORVANTA_SUBJECT_S* subject = nullptr;
  std::vector<std::string> calls;
  std::vector<Probe*> probes;
  int frees = 0;
};

TEST_F(SubjectFixture, RegistrationIgnoresCaseFindDoesNotUnregisterDoes) {
  ASSERT_NE(subject, nullptr);
  EXPECT_EQ(Orvanta_RegisterObserver(subject, "com.example.App", Update, probe("a")), 0u);
  // Differs from the first name only in case, so it counts as a duplicate and is refused; probe b
  // never becomes observer data.
  EXPECT_EQ(Orvanta_RegisterObserver(subject, "COM.EXAMPLE.APP", Update, probe("b")), 1u);
  // Lookup compares exactly, unlike registration: the spelling just refused as a duplicate is
  // still not found.
  EXPECT_EQ(Orvanta_FindObserver(subject, "COM.EXAMPLE.APP"), nullptr);
  ORVANTA_OBSERVER_S* found = Orvanta_FindObserver(subject, "com.example.App");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(static_cast<Probe*>(found->data)->name, "a");
  // A third spelling, matching neither earlier one exactly, removes the observer because
  // unregistering ignores case. Only probe a is freed, hence one free.
  EXPECT_EQ(Orvanta_UnregisterObserver(subject, "Com.Example.app", FreeProbe), 0u);
  EXPECT_EQ(frees, 1);
  EXPECT_EQ(Orvanta_IsExistObserver(subject), 0u);
  EXPECT_EQ(Orvanta_UnregisterObserver(subject, "com.example.App", FreeProbe), 1u);
}

TEST_F(SubjectFixture, NotifyCallsEveryObserverAndDropsThoseThatFail) {
  orv::test::LogTail log;
  char data[] = "installed";
  // The text is a local array, so no free function goes with it.
  ASSERT_EQ(Orvanta_SetSubject(subject, data, nullptr), 0u);
  Orvanta_RegisterObserver(subject, "first", Update, probe("first"));
  // The failing observer sits in the middle, so the test sees both that the one before it survives
  // and that the one after it is still called.
  Orvanta_RegisterObserver(subject, "second", Update, probe("second", 1));
  Orvanta_RegisterObserver(subject, "third", Update, probe("third"));
  // A failing observer does not make the notification itself fail: the answer stays 0, and the
  // observer's data goes to the given free function once.
  EXPECT_EQ(Orvanta_NotifyObserver(subject, FreeProbe), 0u);
  EXPECT_EQ(calls, (std::vector<std::string>{"first<-installed", "second<-installed", "third<-installed"}));
  EXPECT_EQ(frees, 1);
  EXPECT_EQ(Orvanta_FindObserver(subject, "second"), nullptr);
  EXPECT_NE(Orvanta_FindObserver(subject, "first"), nullptr);
  EXPECT_NE(Orvanta_FindObserver(subject, "third"), nullptr);
  EXPECT_NE(log.take().find("=>Orvanta_NotifyObserver observer<second> update data fail for subject "
                            "<App Status Changing Subject>."),
            std::string::npos);

  // Emptied so that the second round shows only who is still registered.
  calls.clear();
  Orvanta_NotifyObserver(subject, FreeProbe);
  EXPECT_EQ(calls, (std::vector<std::string>{"first<-installed", "third<-installed"}));
}

TEST_F(SubjectFixture, WalkVisitsAllInRegistrationOrderDespiteErrors) {
  Orvanta_RegisterObserver(subject, "x", Update, probe("x", 1));
  Orvanta_RegisterObserver(subject, "y", Update, probe("y"));
  // Probe x answers 1, yet y is visited after it and the walk still answers 0.
  EXPECT_EQ(Orvanta_WalkObserver(subject, Walk), 0u);
  EXPECT_EQ(calls, (std::vector<std::string>{"walk x", "walk y"}));
  EXPECT_EQ(Orvanta_IsExistObserver(subject), 1u);  // walking drops nobody
  EXPECT_EQ(Orvanta_WalkObserver(nullptr, Walk), 1u);
}

TEST_F(SubjectFixture, NamesUpTo255CharactersAreAccepted) {
  // The limit counts characters without the terminating null, and it is the same for observer and
  // subject names.
  const std::string fits(255, 'n');
  const std::string over(256, 'n');
  // The null data stays registered until TearDown, whose FreeProbe dereferences its argument, so
  // the release must not hand null data to it.
  EXPECT_EQ(Orvanta_RegisterObserver(subject, fits.c_str(), Keep, nullptr), 0u);
  EXPECT_EQ(Orvanta_RegisterObserver(subject, over.c_str(), Keep, nullptr), 1u);
  EXPECT_NE(Orvanta_FindObserver(subject, fits.c_str()), nullptr);
  EXPECT_EQ(Orvanta_FindObserver(subject, over.c_str()), nullptr);
  ORVANTA_SUBJECT_S* longest = Orvanta_InitSubject(fits.c_str());
  EXPECT_NE(longest, nullptr);
  // Release takes the address of the pointer and sets it to null, so a caller cannot go on using
  // the released subject through it.
  EXPECT_EQ(Orvanta_ReleaseSubject(&longest, nullptr), 0u);
  EXPECT_EQ(longest, nullptr);
  EXPECT_EQ(Orvanta_InitSubject(over.c_str()), nullptr);
  EXPECT_EQ(Orvanta_InitSubject(nullptr), nullptr);
}

TEST_F(SubjectFixture, SubjectDataIsFreedOnlyWhenReplacedByOtherData) {
  Probe* old = probe("old");
  Probe* other = probe("other");
  Orvanta_SetSubject(subject, old, FreeProbe);
  // Setting the pointer already held must free nothing; otherwise the subject would keep data that
  // was just freed.
  EXPECT_EQ(Orvanta_SetSubject(subject, old, FreeProbe), 0u);
  EXPECT_EQ(frees, 0);
  EXPECT_EQ(Orvanta_SetSubject(subject, other, FreeProbe), 0u);
  EXPECT_EQ(frees, 1);
  EXPECT_EQ(Orvanta_GetSubject(subject), other);
  EXPECT_EQ(Orvanta_SetSubject(subject, nullptr, nullptr), 0u);  // no free function: nothing freed
  EXPECT_EQ(frees, 1);
}

TEST_F(SubjectFixture, MissingArgumentsAreRefused) {
  // Each call lacks one needed argument. Actions answer 1, while the queries give their empty
  // result: a null pointer, or 0 for "no observer exists".
  EXPECT_EQ(Orvanta_RegisterObserver(nullptr, "a", Keep, nullptr), 1u);
  EXPECT_EQ(Orvanta_RegisterObserver(subject, nullptr, Keep, nullptr), 1u);
  EXPECT_EQ(Orvanta_RegisterObserver(subject, "a", nullptr, nullptr), 1u);
  EXPECT_EQ(Orvanta_UnregisterObserver(nullptr, "a", nullptr), 1u);
  EXPECT_EQ(Orvanta_NotifyObserver(nullptr, nullptr), 1u);
  EXPECT_EQ(Orvanta_ReleaseObserver(nullptr, nullptr), 1u);
  EXPECT_EQ(Orvanta_SetSubject(nullptr, nullptr, nullptr), 1u);
  EXPECT_EQ(Orvanta_GetSubject(nullptr), nullptr);
  EXPECT_EQ(Orvanta_IsExistObserver(nullptr), 0u);
  EXPECT_EQ(Orvanta_FindObserver(nullptr, "a"), nullptr);
  EXPECT_EQ(Orvanta_ReleaseSubject(nullptr, nullptr), 1u);
}

TEST_F(SubjectFixture, ReleasingTheSubjectFreesEveryObserversData) {
  Orvanta_RegisterObserver(subject, "a", Update, probe("a"));
  Orvanta_RegisterObserver(subject, "b", Update, probe("b"));
  // Two observers give two frees. The subject is null afterwards, so TearDown finds nothing to
  // free again and the count stays exact.
  EXPECT_EQ(Orvanta_ReleaseSubject(&subject, FreeProbe), 0u);
  EXPECT_EQ(subject, nullptr);
  EXPECT_EQ(frees, 2);
}

TEST_F(SubjectFixture, ConcurrentRegistrationsAndNotificationsLoseNoObserver) {
  constexpr int kThreads = 4;
  constexpr int kEach = 200;
  std::atomic<int> updates{0};
  // Captures nothing, so it converts to the plain function pointer that registration takes; the
  // counter comes in as observer data instead.
  auto count = [](void*, void* data) -> uint32_t {
    static_cast<std::atomic<int>*>(data)->fetch_add(1);
    return 0;
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop changes it while the threads run. It
    // is also part of each name, so no two threads ever register the same one and every
    // registration must answer 0.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const std::string name = "app" + std::to_string(t) + "." + std::to_string(i);
        EXPECT_EQ(Orvanta_RegisterObserver(subject, name.c_str(), count, &updates), 0u);
        // Odd numbers are removed again at once, so each thread leaves the 100 even ones of its
        // 200.
        if (i % 2 == 1) {
          EXPECT_EQ(Orvanta_UnregisterObserver(subject, name.c_str(), nullptr), 0u);
        }
      }
    });
  }
  // These rounds overlap with the registrations, so how many updates they cause is not
  // predictable; they only add contention.
  for (int i = 0; i < 50; ++i) Orvanta_NotifyObserver(subject, nullptr);
  for (auto& t : threads) t.join();
  // Reset after the join, when the set of observers no longer changes. The single notification
  // that follows then counts each remaining observer once: 4 * 200 / 2 = 400.
  updates = 0;
  Orvanta_NotifyObserver(subject, nullptr);
  EXPECT_EQ(updates.load(), kThreads * kEach / 2);
  // Leaves the subject null before TearDown, which would otherwise pass the counter, by then out
  // of scope, to FreeProbe.
  Orvanta_ReleaseSubject(&subject, nullptr);  // the data is not a probe
}

}  // namespace
