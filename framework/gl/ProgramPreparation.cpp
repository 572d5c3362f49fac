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
                             bool cacheUniforms, WarmUp warm) {
  jobs_.push_back(Job{&shader, std::move(vertex), std::move(fragment), failed, cacheUniforms, std::move(warm)});
}

void ProgramPreparation::AddWarmUp(ffgl::Shader& shader, WarmUp warm) {
  Job job{&shader, std::string(), std::string(), nullptr, false, std::move(warm)};
  job.started = true;
  job.settled = true;
  jobs_.push_back(std::move(job));
}

bool ProgramPreparation::Done() const {
  if (started_ < jobs_.size() || pending_ > 0) return false;
  for (const Job& job : jobs_) {
    if (job.Cold()) return false;
  }
  return true;
}

bool ProgramPreparation::Usable(const ffgl::Shader& shader) const {
  if (!shader.IsReady()) return false;
  for (const Job& job : jobs_) {
    if (job.shader == &shader) return !job.Cold();
  }
  return true;
}

bool ProgramPreparation::Warm(const ffgl::ScreenQuad& quad, Job& job) {
  // Once, whatever the kit answers: a warm-up that cannot be drawn leaves the program to its
  // first frame, as before warm-ups, and must not hold the preparation open.
  job.warmed = true;
  ++warmUps_;
  return kit_.Draw(quad, *job.shader, job.warm);
}

void ProgramPreparation::WarmUps(const ffgl::ScreenQuad& quad) {
  for (Job& job : jobs_) {
    if (warmUps_ >= kWarmUpsPerFrame) return;
    if (job.Cold() && !job.warm.likeDrawn) Warm(quad, job);
  }
}

void ProgramPreparation::WarmLike(const ffgl::ScreenQuad& quad, ffgl::Shader& drawn, const SamplerUnit* fixed,
                                  std::size_t fixedCount) {
  // Not in the first frame: it shows its picture as soon as it can.
  if (!stepped_ || warmUps_ >= kWarmUpsPerFrame) return;
  for (Job& job : jobs_) {
    if (!job.Cold() || !job.warm.likeDrawn) continue;
    job.warmed = true;
    ++warmUps_;
    kit_.DrawLike(quad, *job.shader, drawn, job.warm.target, fixed, fixedCount);
    return;
  }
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

// A program already there was made for a frame that drew it, or by another instance of the
// context, whose preparation warms it: it is taken as warm.
bool ProgramPreparation::TakeReady(Job& job) {
  job.started = true;
  if (job.shader->IsReady()) {
    job.settled = true;
    job.warmed = true;
    return true;
  }
  if (job.shader->TakeIfReady(job.vertex, job.fragment)) {
    if (job.cacheUniforms) job.shader->CacheActiveUniforms();
    job.settled = true;
    job.warmed = true;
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

// The frame that waits for the program draws it: no warm-up is left to do.
void ProgramPreparation::Now(const ffgl::Shader& shader) {
  for (Job& job : jobs_) {
    if (job.shader != &shader || job.settled) continue;
    job.warmed = true;
    if (!job.started) {
      if (TakeReady(job)) return;
      job.shader->Begin(job.vertex, job.fragment);
      ++pending_;
    }
    Settle(job, true);
    return;
  }
}

int ProgramPreparation::Step(const ffgl::ScreenQuad& quad) {
  const int links = started_ < jobs_.size() || pending_ > 0 ? Link() : 0;
  // After the link: a program made in this frame is warmed in it when the budget allows, so
  // that the next frame finds it warm.
  WarmUps(quad);
  warmUps_ = 0;
  stepped_ = true;
  return links;
}

int ProgramPreparation::Link() {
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

void ProgramPreparation::Finish(const ffgl::ScreenQuad& quad) {
  while (started_ < jobs_.size() || pending_ > 0) {
    Link();
    for (Job& job : jobs_) {
      if (job.started && !job.settled) Settle(job, true);
    }
  }
  for (Job& job : jobs_) {
    if (!job.Cold()) continue;
    if (job.warm.likeDrawn) {
      job.warmed = true;  // its frames' main pass draws it first
    } else {
      Warm(quad, job);
    }
  }
  warmUps_ = 0;
}

void ProgramPreparation::Clear() {
  jobs_.clear();
  kit_.Release();
  started_ = 0;
  pending_ = 0;
  warmUps_ = 0;
  stepped_ = false;
  route_ = -1;
}

}  // namespace quor
