// The runner: starts its resolvers and turns a run loop on the calling
// thread until every one has finished or failed.
#include <string>

#include "base/diagnose/log.h"
#include "platform/run_loop.h"
#include "sdk/dns/host_resolver.h"

namespace {
// A missing list and an empty one both give an empty text; {"a", "b"} gives "a, b".
std::string joined(const std::optional<std::vector<std::string>>& items) {
  std::string out;
  if (!items) return out;
  for (const auto& s : *items) {
    if (!out.empty()) out += ", ";
    out += s;
  }
  return out;
}
}  // namespace

void OrvantaGetHostByName::run() {
  // Counted in full before the first start(), because a resolver that ends inside start() calls
  // lower() at once.
  running_ = resolvers_.size();
  loop_ = std::make_shared<orv::platform::RunLoop>();
  {
    orv::dns::ScopedCurrentRunLoop current(loop_);
    for (const auto& r : resolvers_) {
      r->setDelegate(this);
      r->start();
    }
    // If they all ended during start(), the count is already 0 and nobody would be left to stop
    // the loop.
    if (running_ > 0) {
      ++turns_;
      loop_->run();  // until the last resolver ends and stops it
    }
  }
  loop_.reset();
}

void OrvantaGetHostByName::lower() {
  // With two resolvers the first end takes the count from 2 to 1, the second takes it to 0 and
  // stops the loop. An end during start() finds no running loop and just counts.
  if (running_ > 0 && --running_ == 0 && loop_ && loop_->isRunning()) loop_->stop();
}

void OrvantaGetHostByName::hostResolverDidFinish(OrvantaQCFHostResolver* resolver) {
  resolver->callExCallback(true);
  const std::string results =
      joined(resolver->name() ? resolver->resolvedAddressStrings() : resolver->resolvedNames());
  TLOG(DIAG_LEVEL_NOTICE, "hostResolverDidFinish: %s -> %s", resolver->queryText().c_str(), results.c_str());
  lower();
}

void OrvantaGetHostByName::hostResolverDidFailWithError(OrvantaQCFHostResolver* resolver,
                                                        const OrvantaResolverError& error) {
  resolver->callExCallback(false);
  TLOG(DIAG_LEVEL_ERR, "hostResolver didFailWithError: %s -> %s / %zd", resolver->queryText().c_str(),
       error.domain.c_str(), static_cast<ssize_t>(error.code));
  lower();
}
