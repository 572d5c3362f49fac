// Shared by the host-behaviour tests: instances driven through plugMain with the built-in
// source, and a hash of every picture, so that two runs can be compared frame by frame.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "host/lib/BuiltInFigure.h"
#include "host/lib/HostSession.h"
#include "host/lib/LoadedPlugin.h"
#include "host/lib/ParameterSetting.h"

namespace quortest {

struct InstanceCase {
  const char* name;
  int width, height;
  std::vector<const char*> settings;
};

using Hashes = std::vector<std::uint64_t>;  // one per frame

// FNV-1a over the premultiplied output.
inline std::uint64_t PictureHash(const quorhost::Image& image) {
  std::uint64_t h = 1469598103934665603ull;
  for (std::uint8_t byte : image.rgba) {
    h ^= byte;
    h *= 1099511628211ull;
  }
  return h;
}

// Makes the instances in the current context, then draws `frames` frames, one of each instance
// in turn, calling `beforeFrame` (when given) before each round; releases the instances at the
// end. Returns the hashes per instance.
inline std::vector<Hashes> Drive(const quorhost::LoadedPlugin& plugin, const std::vector<const InstanceCase*>& cases,
                                 int frames, const std::function<void(int)>& beforeFrame = nullptr) {
  std::vector<std::unique_ptr<quorhost::HostSession>> sessions;
  std::vector<quorhost::BuiltInFigure> sources;
  for (const InstanceCase* c : cases) {
    sessions.push_back(std::make_unique<quorhost::HostSession>(plugin, c->width, c->height));
    for (const char* s : c->settings) sessions.back()->apply(quorhost::ResolveSetting(plugin.description(), s));
    sources.emplace_back(c->width, c->height);
  }
  std::vector<Hashes> hashes(cases.size());
  quorhost::Image input;
  for (int frame = 0; frame < frames; ++frame) {
    if (beforeFrame) beforeFrame(frame);
    for (std::size_t i = 0; i < sessions.size(); ++i) {
      sources[i].render(frame, &input);
      sessions[i]->renderFrame(input);
      hashes[i].push_back(PictureHash(sessions[i]->readOutput()));
    }
  }
  for (auto& session : sessions) session->release();
  return hashes;
}

// Frames where two runs differ: their count and the first one (-1 when none).
struct Difference {
  int count = 0;
  int first = -1;
};
inline Difference Compare(const Hashes& a, const Hashes& b) {
  Difference d;
  for (std::size_t f = 0; f < a.size() && f < b.size(); ++f) {
    if (a[f] == b[f]) continue;
    if (d.first < 0) d.first = static_cast<int>(f);
    ++d.count;
  }
  if (a.size() != b.size()) ++d.count;
  return d;
}

}  // namespace quortest
