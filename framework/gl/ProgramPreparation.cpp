#include "framework/gl/ProgramPreparation.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

namespace quor {
namespace {

std::atomic<ProgramPreparation::Route> gForcedRoute{ProgramPreparation::Route::kAuto};

// Mesa offers the extension but parses and checks the GLSL inside glLinkProgram: starting
// every program at once would stall that frame for all of them.
bool FrontEndInsideLink() {
  const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  return version != nullptr && std::strstr(version, "Mesa") != nullptr;
}

}  // namespace

void ProgramPreparation::ForceRoute(Route route) { gForcedRoute = route; }

void ProgramPreparation::Add(ffgl::Shader& shader, std::string vertex, std::string fragment, bool* failed,
                             bool cacheUniforms) {
  jobs_.push_back(Job{&shader, std::move(vertex), std::move(fragment), failed, cacheUniforms});
}

bool ProgramPreparation::Parallel() {
  if (route_ < 0) {
    const Route forced = gForcedRoute.load();
    if (forced != Route::kAuto) {
      route_ = forced == Route::kParallel ? 1 : 0;
    } else {
      route_ = ffgl::ParallelCompileOffered() && !FrontEndInsideLink() ? 1 : 0;
    }
  }
  return route_ == 1;
}

bool ProgramPreparation::TakeReady(Job& job) {
  job.started = true;
  if (job.shader->IsReady()) {
    job.settled = true;
    return true;
  }
  if (job.shader->TakeIfReady(job.vertex, job.fragment)) {
    if (job.cacheUniforms) job.shader->CacheActiveUniforms();
    job.settled = true;
    return true;
  }
  return false;
}

void ProgramPreparation::Settle(Job& job, bool wait) {
  const ffgl::Shader::BuildState state = job.shader->Poll(wait);
  if (state == ffgl::Shader::BuildState::kPending) return;
  if (state != ffgl::Shader::BuildState::kReady && job.failed != nullptr) *job.failed = true;
  if (state == ffgl::Shader::BuildState::kReady && job.cacheUniforms) job.shader->CacheActiveUniforms();
  job.settled = true;
  --pending_;
}

void ProgramPreparation::Hurry(const ffgl::Shader& shader) {
  for (std::size_t i = started_; i < jobs_.size(); ++i) {
    if (jobs_[i].shader != &shader) continue;
    // Swaps only: the texts move without being copied.
    std::rotate(jobs_.begin() + static_cast<std::ptrdiff_t>(started_), jobs_.begin() + static_cast<std::ptrdiff_t>(i),
                jobs_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    return;
  }
}

void ProgramPreparation::Now(const ffgl::Shader& shader) {
  for (Job& job : jobs_) {
    if (job.shader != &shader || job.settled) continue;
    if (!job.started) {
      if (TakeReady(job)) return;
      job.shader->Begin(job.vertex, job.fragment);
      ++pending_;
    }
    Settle(job, true);
    return;
  }
}

int ProgramPreparation::Step() {
  if (Done()) return 0;
  int links = 0;
  if (Parallel()) {
    for (; started_ < jobs_.size(); ++started_) {
      Job& job = jobs_[started_];
      if (job.settled || TakeReady(job)) continue;
      job.shader->Begin(job.vertex, job.fragment);
      ++pending_;
      ++links;
    }
    for (Job& job : jobs_) {
      if (job.started && !job.settled) Settle(job, false);
    }
    return links;
  }
  // One link at the most; programs already made cost nothing and are all taken.
  while (started_ < jobs_.size()) {
    Job& job = jobs_[started_++];
    if (job.settled || TakeReady(job)) continue;
    job.shader->Begin(job.vertex, job.fragment);
    ++pending_;
    Settle(job, true);
    return 1;
  }
  return links;
}

void ProgramPreparation::Finish() {
  while (!Done()) {
    Step();
    for (Job& job : jobs_) {
      if (job.started && !job.settled) Settle(job, true);
    }
  }
}

void ProgramPreparation::Clear() {
  jobs_.clear();
  started_ = 0;
  pending_ = 0;
  route_ = -1;
}

}  // namespace quor
