// The debris simulation through the framework: the analysis fields are written after the
// analysis passes, pieces are written into the state textures, one frame runs, and the
// state read back is compared with CPU references of the update and the birth.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "tests/gl/debris_rig.h"

namespace debristest {
namespace {

constexpr float kDt = 1.f / 60.f;
constexpr float kAspect = 64.f / 36.f;  // the scene target of the 64 x 36 rig

// A body on the right half: mask r = 1 for u > 0.5, its wide mask rising to the right
// (outward normal (-1, 0) inside it), soft mask 0.5 (push-out 0.004).
Texel BodyOnTheRight(float u, float) { return Texel{u > 0.5f ? 1.f : 0.f, 0.5f, u, 0.5f}; }

// ---- CPU reference of one frame of a living piece, for the field above with a still body ----

struct World {
  float seed;
  float collide;  // `Collide` x the row's collision strength
  float ground;
};

Piece StepAlive(const Piece& in, int index, const quor::MaterialPreset& m, const World& w) {
  const float i = static_cast<float>(index);
  float px = in.s0[0], py = in.s0[1], vx = in.s0[2], vy = in.s0[3];
  float life = in.s1[0];
  const float grav = in.s1[1];
  float angle = in.s1[2], spin = in.s1[3];
  const float size = in.s2[0], lifeS = in.s2[3] > 0.1f ? in.s2[3] : 1.f;
  float z = in.s3[0], zv = in.s3[1], tilt = in.s3[2], tiltV = in.s3[3];

  const float sizeMid = (m.mSizeMin + m.mSizeMax) * 0.5f;
  const float tau = m.mTau * std::clamp(size / std::max(sizeMid, 1e-4f), 0.35f, 2.8f);
  const float k = std::exp(-kDt / tau);
  const float gvy = -grav * tau;
  const float ux = vx, uy = vy;
  vx = ux * k;
  vy = gvy + (uy - gvy) * k;
  vx += (H21(i, w.seed) - 0.5f) * m.mTurb / kAspect * std::sqrt(kDt) * 4.f;
  vy += (H21(w.seed, i + 5.f) - 0.5f) * m.mTurb * std::sqrt(kDt) * 4.f;
  px += ux * tau * (1.f - k);
  py += gvy * kDt + (uy - gvy) * tau * (1.f - k);

  const float age = (1.f - life) * m.mLife;
  if (w.collide > 0.f && age > 0.08f && std::fabs(z) < 0.28f && px > 0.5f) {
    // Normal (-1, 0) in aspect space; the body does not move.
    const float vPx = vx * kAspect, vPy = vy;
    const float vn = -vPx;
    if (vn < 0.f) {
      const float r = m.mRest * w.collide, f = m.mFric * w.collide;
      spin += vPy * 40.f * f;
      tiltV += std::fabs(vn) * 6.f * f;
      vx = r * vn / kAspect;
      vy = vPy * (1.f - f);
    }
    px -= 0.004f * w.collide / kAspect;
  }
  if (w.ground > 0.5f && w.collide > 0.f && grav > 0.05f) {
    const float fy = 0.03f + size * 0.5f;
    if (py < fy) {
      py = fy;
      if (vy < 0.f) {
        vy = -vy * m.mRest;
        if (vy < 0.06f) vy = 0.f;
        vx *= 1.f - 0.7f * m.mFric;
        spin *= 0.4f;
        tiltV *= 0.3f;
      }
      vx *= std::exp(-kDt * 6.f * m.mFric);
      tilt += (std::floor(tilt / 3.14159f + 0.5f) * 3.14159f - tilt) * 0.25f;
    }
  }
  if (w.collide > 0.f) {
    if ((px < 0.f && vx < 0.f) || (px > 1.f && vx > 0.f)) {
      px = std::clamp(px, 0.f, 1.f);
      vx = -vx * m.mRest;
    }
  }
  zv *= k;
  z = std::clamp(z + zv * kDt, -1.1f, 3.f);
  angle += spin * kDt;
  spin *= std::exp(-kDt / 1.5f);
  tilt += tiltV * kDt;
  tiltV *= std::exp(-kDt / 2.f);
  life -= kDt / (m.mLife * lifeS);
  if (px < -0.2f || px > 1.2f || py < -0.2f || py > 1.35f) life = 0.f;
  return Piece{{px, py, vx, vy}, {std::max(life, 0.f), grav, angle, spin}, {size, in.s2[1], 0.f, in.s2[3]},
               {z, zv, tilt, tiltV}};
}

Piece Flying(float x, float y, float vx, float vy, float grav, float size, float z = 0.f, float zv = 0.f) {
  return Piece{{x, y, vx, vy}, {0.8f, grav, 0.2f, 1.5f}, {size, 10.f, 0.f, 1.f}, {z, zv, 0.3f, 0.5f}};
}

void ExpectPieceNear(const Piece& got, const Piece& want, const std::string& what) {
  const Texel* g[4] = {&got.s0, &got.s1, &got.s2, &got.s3};
  const Texel* w[4] = {&want.s0, &want.s1, &want.s2, &want.s3};
  for (int s = 0; s < 4; ++s) {
    for (int c = 0; c < 4; ++c) {
      // Float on both sides; the GPU's exp and the order of operations differ a little.
      EXPECT_NEAR((*g[s])[c], (*w[s])[c], 2e-5f + 2e-4f * std::fabs((*w[s])[c]))
          << what << ": stage " << s << " channel " << c;
    }
  }
}

class DebrisSimulation : public DebrisRig {
 protected:
  // Targets made, nothing alive.
  void Start(Material material, const Fields& fields) {
    UseFields(fields);
    probe_->Set("Material", static_cast<float>(material));
    probe_->Set("Debris", 1.f);
    Frame();
    ASSERT_EQ(probe_->LastFrame().route, quor::OutputRoute::Debris);
    SetPieces({});
  }
};

TEST_F(DebrisSimulation, LivingPiecesFollowDragFloorWallsAndBody) {
  using Check = std::function<void(const Piece& before, const Piece& after)>;
  struct Case {
    const char* what;
    Piece piece;
    Check check;
  };
  struct Group {
    Material material;
    float collide, ground;
    std::vector<Case> cases;
  };
  const Check none = [](const Piece&, const Piece&) {};
  const std::vector<Group> groups = {
      {kSolid, 1.f, 1.f,
       {{"in the air", Flying(0.3f, 0.6f, 0.1f, 0.f, 4.9f, 0.02f), none},
        {"lands softly and settles", Flying(0.25f, 0.0401f, 0.2f, 0.f, 4.9f, 0.02f),
         [](const Piece&, const Piece& a) {
           EXPECT_EQ(a.s0[3], 0.f);
           EXPECT_FLOAT_EQ(a.s0[1], 0.04f);
         }},
        {"lands hard and rebounds", Flying(0.25f, 0.045f, 0.f, -2.f, 4.9f, 0.02f),
         [](const Piece&, const Piece& a) {
           EXPECT_GT(a.s0[3], 0.06f);
           EXPECT_FLOAT_EQ(a.s0[1], 0.04f);
         }},
        {"bounces off the left wall", Flying(0.001f, 0.6f, -0.5f, 0.f, 4.9f, 0.02f),
         [](const Piece&, const Piece& a) {
           EXPECT_EQ(a.s0[0], 0.f);
           EXPECT_GT(a.s0[2], 0.f);
         }},
        {"bounces off the body", Flying(0.7f, 0.6f, 0.5f, 0.2f, 4.9f, 0.02f),
         [](const Piece&, const Piece& a) { EXPECT_LT(a.s0[2], 0.f); }},
        {"stops at the far depth", Flying(0.3f, 0.6f, 0.f, 0.f, 4.9f, 0.02f, 2.99f, 5.f),
         [](const Piece&, const Piece& a) { EXPECT_EQ(a.s3[0], 3.f); }}}},
      {kSolid, 0.f, 1.f,
       {{"Collide 0: no floor, no wall", Flying(0.002f, 0.035f, -0.5f, -1.f, 4.9f, 0.02f),
         [](const Piece&, const Piece& a) {
           EXPECT_LT(a.s0[0], 0.f);
           EXPECT_LT(a.s0[1], 0.035f);
         }},
        {"Collide 0: no body", Flying(0.7f, 0.6f, 0.5f, 0.2f, 4.9f, 0.02f),
         [](const Piece&, const Piece& a) { EXPECT_GT(a.s0[2], 0.f); }}}},
      {kSolid, 1.f, 0.f,
       {{"Ground 0: falls through the floor", Flying(0.3f, 0.035f, 0.f, -1.f, 4.9f, 0.02f),
         [](const Piece&, const Piece& a) {
           EXPECT_LT(a.s0[1], 0.035f);
           EXPECT_GT(a.s1[0], 0.f);
         }},
        {"Ground 0: dies below -0.2", Flying(0.3f, -0.19f, 0.f, -1.f, 4.9f, 0.02f),
         [](const Piece&, const Piece& a) { EXPECT_EQ(a.s1[0], 0.f); }}}},
      {kLight, 1.f, 1.f,
       {{"Light: no floor, no wall", Flying(0.002f, 0.01f, -0.5f, -0.5f, 0.08f, 0.01f),
         [](const Piece&, const Piece& a) {
           EXPECT_LT(a.s0[0], 0.f);
           EXPECT_LT(a.s0[1], 0.01f);
         }},
        {"Light: no body", Flying(0.7f, 0.6f, 0.5f, 0.2f, 0.08f, 0.01f),
         [](const Piece&, const Piece& a) { EXPECT_GT(a.s0[2], 0.f); }}}},
      {kGasFire, 1.f, 1.f,
       {{"Gas Fire: no floor under negative gravity", Flying(0.3f, 0.02f, 0.f, -0.3f, -0.9f, 0.03f),
         [](const Piece&, const Piece& a) { EXPECT_LT(a.s0[1], 0.02f); }},
        {"Gas Fire rises from rest", Flying(0.3f, 0.5f, 0.f, 0.f, -0.9f, 0.03f),
         [](const Piece&, const Piece& a) { EXPECT_GT(a.s0[3], 0.f); }}}},
  };

  Fields fields;
  fields.mask = BodyOnTheRight;
  Start(kSolid, fields);
  for (const Group& g : groups) {
    probe_->Set("Material", static_cast<float>(g.material));
    probe_->Set("Collide", g.collide);
    probe_->Set("Ground", g.ground);
    std::vector<Piece> before;
    for (const Case& c : g.cases) before.push_back(c.piece);
    SetPieces(before);
    const World world{NextSeed(), g.collide * Row(g.material).mCollide, g.ground};
    Frame();
    const std::vector<Piece> after = Pieces();
    for (std::size_t i = 0; i < g.cases.size(); ++i) {
      SCOPED_TRACE(g.cases[i].what);
      ExpectPieceNear(after[i], StepAlive(before[i], static_cast<int>(i), Row(g.material), world), g.cases[i].what);
      g.cases[i].check(before[i], after[i]);
    }
    for (std::size_t i = g.cases.size(); i < after.size(); ++i) {
      ASSERT_EQ(after[i].s1[0], 0.f) << "piece " << i << " was born on a still body";
    }
  }
}

// ---- Birth ----

// Whether a value sits so close to a threshold or a wrap that one rounding step of the
// GPU could put it on the other side.
bool Borderline(float a, float b) { return std::fabs(a - b) < 2e-3f; }
bool NearWrap(float x) { return Borderline(Fract(x), 0.f) || Borderline(Fract(x), 1.f); }

// The state of a piece born at candidate c on a body moving at (bx, by) uv/s with a flat
// wide mask (no outward normal).
Piece Born(int index, float seed, float cx, float cy, float bx, float by, const quor::MaterialPreset& m) {
  const float i = static_cast<float>(index);
  const float bvx = bx * 1.6f, bvy = by * 1.6f;
  const float spd = std::hypot(bvx * kAspect, bvy);
  const float hh[4] = {H21(i, seed + 7.f), H21(i + 9.f, seed), H21(seed, 3.f * i), H21(0.7f * seed, i + 11.f)};
  const float strong = Smoothstep(0.15f, 1.2f, spd);
  const float inhx = bvx * m.mInherit, inhy = bvy * m.mInherit;
  float vx = inhx + (hh[0] - 0.5f) * (0.14f / kAspect) * (0.5f + strong);
  float vy = inhy + (hh[1] - 0.5f) * 0.14f * (0.5f + strong);
  const float zv = (hh[3] - 0.5f) * 2.f * (1.8f * m.mPop + 0.15f) * (0.4f + strong);
  const float grav = (m.mG >= 0.f && m.mG < 0.5f) ? 0.02f + 0.12f * hh[0] : m.mG * (0.8f + 0.4f * hh[0]);
  const float spin = (hh[1] - 0.5f) * 2.f * m.mSpin * (0.5f + strong);
  const float tiltV = (hh[2] - 0.5f) * 2.f * (1.2f * m.mSpin + 0.4f) * (0.4f + strong);
  const float sMid = (m.mSizeMin + m.mSizeMax) * 0.5f;
  const float target = m.mSizeBy >= 0.f ? m.mSizeMax : m.mSizeMin;
  float size = (sMid + (target - sMid) * strong * std::fabs(m.mSizeBy)) * (0.65f + 0.7f * hh[2]);
  size = std::clamp(size * std::exp((hh[3] - 0.5f) * 1.9f), 0.4f * m.mSizeMin, 2.f * m.mSizeMax);
  const float massK = std::clamp(size / std::max(sMid, 1e-4f), 0.4f, 2.5f);
  const float keep = 0.7f + 0.6f * Fract(5.3f * hh[1]);
  vx = (vx - inhx) / std::sqrt(massK) + inhx * keep;
  vy = (vy - inhy) / std::sqrt(massK) + inhy * keep;
  const float lifeS = 0.6f + 0.8f * Fract(7.31f * hh[0] + hh[3]);
  return Piece{{cx, cy, vx, vy}, {1.f, grav, 0.f, spin}, {size, 97.f * hh[0], 1.f, lifeS}, {0.f, zv, 0.f, tiltV}};
}

TEST_F(DebrisSimulation, DeadPiecesTryToBeBornAtTheRateOfAmountAndMaterial) {
  struct Case {
    Material material;
    float debris;
    float motion;  // the motion field
    float chance;  // per dead piece and frame
  };
  const Case cases[] = {
      {kFragment, 1.f, 1.f, 0.6f},   // mSpawn 1
      {kSandDust, 1.f, 1.f, 0.95f},  // mSpawn 3: capped
      {kWater, 0.25f, 1.f, 0.33f},   // mSpawn 2.2
      {kFragment, 1.f, 0.29f, 0.f},  // the motion field says nothing moves here
  };
  // The whole picture is the moving outline of a body: every try succeeds at its first
  // candidate, so the born pieces are exactly those that try.
  Fields moving;
  moving.mask = [](float, float) { return Texel{0.f, 0.5f, 0.5f, 0.5f}; };
  moving.bodyVx = 0.375f;  // exact in half floats
  moving.bodyVy = 0.125f;
  Start(kFragment, moving);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(Row(c.material).name) + ", motion " + std::to_string(c.motion));
    probe_->Set("Material", static_cast<float>(c.material));
    probe_->Set("Debris", c.debris);
    moving.motion = c.motion;
    UseFields(moving);
    SetPieces({});
    const float seed = NextSeed();
    Frame();
    const std::vector<Piece> pieces = Pieces();
    int born = 0;
    for (int i = 0; i < quor::kDebrisPieces; ++i) {
      const Piece& p = pieces[i];
      const float h = H21(static_cast<float>(i), seed);
      if (p.s2[2] == 1.f) ++born;
      if (Borderline(h, c.chance)) continue;
      ASSERT_EQ(p.s2[2] == 1.f, h < c.chance) << "piece " << i << ", hash " << h;
      if (h >= c.chance) {
        EXPECT_EQ(p.s1[0], 0.f);
        continue;
      }
      ASSERT_GT(p.s0[0], 0.f);
      ASSERT_LT(p.s0[0], 1.f);
      const Piece want = Born(i, seed, p.s0[0], p.s0[1], moving.bodyVx, moving.bodyVy, Row(c.material));
      const float hx = H21(static_cast<float>(i), seed + 7.f), hy = H21(i + 9.f, seed);
      if (NearWrap(5.3f * hy) || NearWrap(7.31f * hx + H21(0.7f * seed, i + 11.f))) continue;
      ExpectPieceNear(p, want, "piece " + std::to_string(i));
    }
    // 96 pieces: the count sits within a few standard deviations of the rate.
    EXPECT_NEAR(born, c.chance * 96.f, 4.f * std::sqrt(96.f * c.chance * (1.f - c.chance)) + 1.f);
  }
}

// On a body at rest only drip materials make pieces, and only on edges that face down.
TEST_F(DebrisSimulation, AStillBodyDripsOnlyFromDownwardEdges) {
  auto ramp = [](float x) { return std::clamp((x - 0.1f) / 0.8f, 0.f, 1.f); };
  struct Case {
    const char* what;
    Material material;
    std::function<Texel(float, float)> mask;
    bool drips;
  };
  const Case cases[] = {
      {"Water under a bottom edge", kWater,
       [&](float, float v) { return Texel{ramp(v) > 0.5f ? 1.f : 0.f, ramp(v), ramp(v), 0.5f}; }, true},
      {"Viscous under a bottom edge", kViscous,
       [&](float, float v) { return Texel{ramp(v) > 0.5f ? 1.f : 0.f, ramp(v), ramp(v), 0.5f}; }, true},
      {"Water on a top edge", kWater,
       [&](float, float v) { return Texel{ramp(1 - v) > 0.5f ? 1.f : 0.f, ramp(1 - v), ramp(1 - v), 0.5f}; }, false},
      {"Water on a side edge", kWater,
       [&](float u, float) { return Texel{ramp(u) > 0.5f ? 1.f : 0.f, ramp(u), ramp(u), 0.5f}; }, false},
      {"Fragment under a bottom edge", kFragment,
       [&](float, float v) { return Texel{ramp(v) > 0.5f ? 1.f : 0.f, ramp(v), ramp(v), 0.5f}; }, false},
  };
  Fields still;
  still.mask = cases[0].mask;
  Start(kWater, still);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    still.mask = c.mask;
    UseFields(still);
    probe_->Set("Material", static_cast<float>(c.material));
    SetPieces({});
    const float chance = std::min(0.6f * Row(c.material).mSpawn, 0.95f);
    int drops = 0;
    for (int frame = 0; frame < 3; ++frame) {
      const std::vector<Piece> before = Pieces();
      const float seed = NextSeed();
      Frame();
      const std::vector<Piece> after = Pieces();
      for (int i = 0; i < quor::kDebrisPieces; ++i) {
        if (after[i].s2[2] != 1.f) continue;
        ++drops;
        ASSERT_TRUE(c.drips) << "piece " << i << " born at (" << after[i].s0[0] << ", " << after[i].s0[1] << ")";
        EXPECT_EQ(after[i].s0[2], 0.f);
        EXPECT_EQ(after[i].s0[3], -0.05f);
        EXPECT_EQ(after[i].s3[1], 0.f) << "a drop has no depth velocity";
        // Where the outline is (wide mask 0.175..0.825), on the bottom edge.
        EXPECT_GE(after[i].s0[1], 0.23f);
        EXPECT_LE(after[i].s0[1], 0.77f);
      }
      if (!c.drips) continue;
      // A dead piece becomes a drop when it tries and passes the drip gate of the frame,
      // which does not depend on the candidate.
      for (int i = 0; i < quor::kDebrisPieces; ++i) {
        if (before[i].s1[0] > 0.f) continue;
        const float tries = H21(static_cast<float>(i), seed);
        const float gate = H21(i + 3.f, 2.3f * seed);
        if (Borderline(tries, chance) || Borderline(gate, 0.25f)) continue;
        EXPECT_EQ(after[i].s2[2] == 1.f, tries < chance && gate <= 0.25f) << "piece " << i << ", frame " << frame;
      }
    }
    if (c.drips) {
      EXPECT_GT(drops, 0);
    }
  }
}

}  // namespace
}  // namespace debristest
