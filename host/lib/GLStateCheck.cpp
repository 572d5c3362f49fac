/*
 * Reads the GL state of the current context and reports where it differs from an expected copy,
 * one line of text per difference. State is flattened into one vector of ints: the rows of kItems
 * in table order, then a block of equal size for each texture unit. The expected vector comes from
 * the table's defaults or from a capture of the live context; a check reads the state again and
 * walks both vectors slot by slot. The table's order and counts are thus a layout shared by
 * reader, constructor and comparison, and have to change for all of them together.
 */
#include "host/lib/GLStateCheck.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "host/lib/HostFramebuffer.h"

namespace quorhost {
namespace {

struct Named {
  GLenum value;
  const char* name;
};

// The # operator keeps the spelling of the argument while the first member gets its value, so
// QUOR_NAMED(GL_ONE) becomes { 1, "GL_ONE" }.
#define QUOR_NAMED(e) \
  Named { e, #e }

// A linear search where the first match wins; null means the value is not in the table, and both
// callers test for it. Constants of different meaning can share a number: GL_NO_ERROR is 0 as well
// and would come out as GL_ZERO.
const char* EnumName(GLenum value) {
  static const Named names[] = {
      QUOR_NAMED(GL_ZERO), QUOR_NAMED(GL_ONE), QUOR_NAMED(GL_SRC_ALPHA), QUOR_NAMED(GL_ONE_MINUS_SRC_ALPHA),
      QUOR_NAMED(GL_DST_ALPHA), QUOR_NAMED(GL_ONE_MINUS_DST_ALPHA), QUOR_NAMED(GL_SRC_COLOR),
      QUOR_NAMED(GL_ONE_MINUS_SRC_COLOR), QUOR_NAMED(GL_DST_COLOR), QUOR_NAMED(GL_ONE_MINUS_DST_COLOR),
      QUOR_NAMED(GL_FUNC_ADD), QUOR_NAMED(GL_FUNC_SUBTRACT), QUOR_NAMED(GL_FUNC_REVERSE_SUBTRACT), QUOR_NAMED(GL_MIN),
      QUOR_NAMED(GL_MAX), QUOR_NAMED(GL_NEVER), QUOR_NAMED(GL_LESS), QUOR_NAMED(GL_EQUAL), QUOR_NAMED(GL_LEQUAL),
      QUOR_NAMED(GL_GREATER), QUOR_NAMED(GL_NOTEQUAL), QUOR_NAMED(GL_GEQUAL), QUOR_NAMED(GL_ALWAYS),
      QUOR_NAMED(GL_CW), QUOR_NAMED(GL_CCW), QUOR_NAMED(GL_FRONT), QUOR_NAMED(GL_BACK),
      QUOR_NAMED(GL_FRONT_AND_BACK), QUOR_NAMED(GL_FILL), QUOR_NAMED(GL_LINE), QUOR_NAMED(GL_POINT),
      QUOR_NAMED(GL_INVALID_ENUM), QUOR_NAMED(GL_INVALID_VALUE), QUOR_NAMED(GL_INVALID_OPERATION),
      QUOR_NAMED(GL_INVALID_FRAMEBUFFER_OPERATION), QUOR_NAMED(GL_OUT_OF_MEMORY),
      QUOR_NAMED(GL_STACK_UNDERFLOW), QUOR_NAMED(GL_STACK_OVERFLOW)};
  for (const Named& n : names)
    if (n.value == value) return n.name;
  return nullptr;
}

// A constant the table lacks is still printed, as hex: GL_CONSTANT_COLOR comes out as 0x8001.
std::string EnumText(GLint value) {
  char buffer[64];
  const char* name = EnumName(static_cast<GLenum>(value));
  if (name != nullptr)
    std::snprintf(buffer, sizeof buffer, "%s", name);
  else
    std::snprintf(buffer, sizeof buffer, "0x%04X", static_cast<unsigned>(value));
  return buffer;
}

// Gives name and number, as in "GL_INVALID_ENUM (0x0500)"; an unlisted code keeps its number after
// "unknown". The longest listed name takes 41 characters this way, so the buffer holds it.
std::string ErrorText(GLenum error) {
  char buffer[64];
  const char* name = EnumName(error);
  std::snprintf(buffer, sizeof buffer, "%s (0x%04X)", name != nullptr ? name : "unknown", error);
  return buffer;
}

// glGetError can repeat forever on a lost context; a bound keeps us out of that.
constexpr int kMaxErrorsDrained = 64;

// GL can hold several error flags at once and each glGetError call returns and clears just one, so
// a single call could leave errors behind to be blamed on later code.
std::vector<GLenum> DrainErrors() {
  std::vector<GLenum> errors;
  for (int i = 0; i < kMaxErrorsDrained; ++i) {
    const GLenum e = glGetError();
    if (e == GL_NO_ERROR) break;
    errors.push_back(e);
  }
  return errors;
}

struct Binding {
  GLenum query;
  const char* name;
};

// Every texture target a unit can hold in 4.1 core.
const Binding kTextureTargets[] = {
    {GL_TEXTURE_BINDING_1D, "GL_TEXTURE_1D"},
    {GL_TEXTURE_BINDING_2D, "GL_TEXTURE_2D"},
    {GL_TEXTURE_BINDING_3D, "GL_TEXTURE_3D"},
    {GL_TEXTURE_BINDING_CUBE_MAP, "GL_TEXTURE_CUBE_MAP"},
    {GL_TEXTURE_BINDING_1D_ARRAY, "GL_TEXTURE_1D_ARRAY"},
    {GL_TEXTURE_BINDING_2D_ARRAY, "GL_TEXTURE_2D_ARRAY"},
    {GL_TEXTURE_BINDING_RECTANGLE, "GL_TEXTURE_RECTANGLE"},
    {GL_TEXTURE_BINDING_BUFFER, "GL_TEXTURE_BUFFER"},
    {GL_TEXTURE_BINDING_2D_MULTISAMPLE, "GL_TEXTURE_2D_MULTISAMPLE"},
    {GL_TEXTURE_BINDING_2D_MULTISAMPLE_ARRAY, "GL_TEXTURE_2D_MULTISAMPLE_ARRAY"},
    {GL_TEXTURE_BINDING_CUBE_MAP_ARRAY, "GL_TEXTURE_CUBE_MAP_ARRAY"},
};

// Selects both the query ReadState() uses and the wording of ValueText(). A kind without its own
// case in ReadState() is read with glGetIntegerv; one without a case in ValueText() prints as "?".
enum class Kind {
  Capability,  // glIsEnabled
  Name,        // an object binding
  Enum,
  Number,
  Mask,        // booleans
  Rect,        // x, y, width, height
  ActiveUnit,
  Colour,      // floats, compared bit for bit
};

// One row of checked state. It occupies `count` consecutive slots in the state vectors, so a
// changed count or a new row moves the slots of everything after it.
struct Item {
  GLenum query;
  const char* name;
  Kind kind;
  int count;            // values the query answers that are compared
  // Only the first `count` entries are used. For Colour they are float bit patterns, which works
  // for the zeros here because integer 0 and 0.0f have the same bits.
  GLint byDefault[4];   // what the default state holds
};

constexpr GLint kFalse = GL_FALSE, kTrue = GL_TRUE;

// Everything a host's next draw, upload or read-back depends on. Object bindings beyond the
// FFGL list, and capabilities beyond the five it names, are default state a host's own
// drawing depends on just the same.
const Item kItems[] = {
    {GL_CURRENT_PROGRAM, "GL_CURRENT_PROGRAM", Kind::Name, 1, {0}},
    {GL_VERTEX_ARRAY_BINDING, "GL_VERTEX_ARRAY_BINDING", Kind::Name, 1, {0}},
    {GL_ARRAY_BUFFER_BINDING, "GL_ARRAY_BUFFER_BINDING", Kind::Name, 1, {0}},
    {GL_ELEMENT_ARRAY_BUFFER_BINDING, "GL_ELEMENT_ARRAY_BUFFER_BINDING", Kind::Name, 1, {0}},
    {GL_UNIFORM_BUFFER_BINDING, "GL_UNIFORM_BUFFER_BINDING", Kind::Name, 1, {0}},
    {GL_PIXEL_PACK_BUFFER_BINDING, "GL_PIXEL_PACK_BUFFER_BINDING", Kind::Name, 1, {0}},
    {GL_PIXEL_UNPACK_BUFFER_BINDING, "GL_PIXEL_UNPACK_BUFFER_BINDING", Kind::Name, 1, {0}},
    {GL_TRANSFORM_FEEDBACK_BUFFER_BINDING, "GL_TRANSFORM_FEEDBACK_BUFFER_BINDING", Kind::Name, 1, {0}},
    {GL_DRAW_INDIRECT_BUFFER_BINDING, "GL_DRAW_INDIRECT_BUFFER_BINDING", Kind::Name, 1, {0}},
    {GL_COPY_READ_BUFFER_BINDING, "GL_COPY_READ_BUFFER_BINDING", Kind::Name, 1, {0}},
    {GL_COPY_WRITE_BUFFER_BINDING, "GL_COPY_WRITE_BUFFER_BINDING", Kind::Name, 1, {0}},
    {GL_TRANSFORM_FEEDBACK_BINDING, "GL_TRANSFORM_FEEDBACK_BINDING", Kind::Name, 1, {0}},
    {GL_PROGRAM_PIPELINE_BINDING, "GL_PROGRAM_PIPELINE_BINDING", Kind::Name, 1, {0}},
    {GL_DRAW_FRAMEBUFFER_BINDING, "GL_DRAW_FRAMEBUFFER_BINDING", Kind::Name, 1, {0}},  // the host's
    {GL_READ_FRAMEBUFFER_BINDING, "GL_READ_FRAMEBUFFER_BINDING", Kind::Name, 1, {0}},  // the host's

    {GL_BLEND, "GL_BLEND", Kind::Capability, 1, {kFalse}},
    {GL_DEPTH_TEST, "GL_DEPTH_TEST", Kind::Capability, 1, {kFalse}},
    {GL_CULL_FACE, "GL_CULL_FACE", Kind::Capability, 1, {kFalse}},
    {GL_SCISSOR_TEST, "GL_SCISSOR_TEST", Kind::Capability, 1, {kFalse}},
    {GL_STENCIL_TEST, "GL_STENCIL_TEST", Kind::Capability, 1, {kFalse}},
    {GL_RASTERIZER_DISCARD, "GL_RASTERIZER_DISCARD", Kind::Capability, 1, {kFalse}},
    {GL_FRAMEBUFFER_SRGB, "GL_FRAMEBUFFER_SRGB", Kind::Capability, 1, {kFalse}},
    {GL_POLYGON_OFFSET_FILL, "GL_POLYGON_OFFSET_FILL", Kind::Capability, 1, {kFalse}},
    {GL_SAMPLE_ALPHA_TO_COVERAGE, "GL_SAMPLE_ALPHA_TO_COVERAGE", Kind::Capability, 1, {kFalse}},
    {GL_COLOR_LOGIC_OP, "GL_COLOR_LOGIC_OP", Kind::Capability, 1, {kFalse}},
    {GL_PRIMITIVE_RESTART, "GL_PRIMITIVE_RESTART", Kind::Capability, 1, {kFalse}},

    {GL_BLEND_SRC_RGB, "GL_BLEND_SRC_RGB", Kind::Enum, 1, {GL_ONE}},
    {GL_BLEND_DST_RGB, "GL_BLEND_DST_RGB", Kind::Enum, 1, {GL_ZERO}},
    {GL_BLEND_SRC_ALPHA, "GL_BLEND_SRC_ALPHA", Kind::Enum, 1, {GL_ONE}},
    {GL_BLEND_DST_ALPHA, "GL_BLEND_DST_ALPHA", Kind::Enum, 1, {GL_ZERO}},
    {GL_BLEND_EQUATION_RGB, "GL_BLEND_EQUATION_RGB", Kind::Enum, 1, {GL_FUNC_ADD}},
    {GL_BLEND_EQUATION_ALPHA, "GL_BLEND_EQUATION_ALPHA", Kind::Enum, 1, {GL_FUNC_ADD}},
    {GL_DEPTH_FUNC, "GL_DEPTH_FUNC", Kind::Enum, 1, {GL_LESS}},
    {GL_FRONT_FACE, "GL_FRONT_FACE", Kind::Enum, 1, {GL_CCW}},
    {GL_CULL_FACE_MODE, "GL_CULL_FACE_MODE", Kind::Enum, 1, {GL_BACK}},
    // A core profile keeps one mode for both faces but still answers two values.
    {GL_POLYGON_MODE, "GL_POLYGON_MODE", Kind::Enum, 1, {GL_FILL}},

    // Pixel-store values a host's uploads and read-backs rely on.
    {GL_UNPACK_ALIGNMENT, "GL_UNPACK_ALIGNMENT", Kind::Number, 1, {4}},
    {GL_PACK_ALIGNMENT, "GL_PACK_ALIGNMENT", Kind::Number, 1, {4}},
    {GL_UNPACK_ROW_LENGTH, "GL_UNPACK_ROW_LENGTH", Kind::Number, 1, {0}},
    {GL_PACK_ROW_LENGTH, "GL_PACK_ROW_LENGTH", Kind::Number, 1, {0}},
    {GL_UNPACK_SKIP_PIXELS, "GL_UNPACK_SKIP_PIXELS", Kind::Number, 1, {0}},
    {GL_UNPACK_SKIP_ROWS, "GL_UNPACK_SKIP_ROWS", Kind::Number, 1, {0}},

    {GL_DEPTH_WRITEMASK, "GL_DEPTH_WRITEMASK", Kind::Mask, 1, {kTrue}},
    {GL_COLOR_WRITEMASK, "GL_COLOR_WRITEMASK", Kind::Mask, 4, {kTrue, kTrue, kTrue, kTrue}},
    {GL_COLOR_CLEAR_VALUE, "GL_COLOR_CLEAR_VALUE", Kind::Colour, 4, {0, 0, 0, 0}},
    {GL_VIEWPORT, "GL_VIEWPORT", Kind::Rect, 4, {0, 0, 0, 0}},  // the host's
    // The default box is the size of the first surface the context was made current
    // with, which a check of the default state cannot know.
    {GL_SCISSOR_BOX, "GL_SCISSOR_BOX", Kind::Rect, 4, {0, 0, 0, 0}},
    {GL_ACTIVE_TEXTURE, "GL_ACTIVE_TEXTURE", Kind::ActiveUnit, 1, {GL_TEXTURE0}},
};

// Per texture unit: one slot for each target of kTextureTargets, then the sampler object.
constexpr int kSlotsPerUnit = static_cast<int>(sizeof(kTextureTargets) / sizeof(kTextureTargets[0])) + 1;

// The size of the part that comes from kItems, 60 slots for the table above, and so also the index
// of the first texture unit's block.
int ScalarSlots() {
  int slots = 0;
  for (const Item& item : kItems) slots += item.count;
  return slots;
}

// Adds up the counts of the rows before the one asked for: GL_DRAW_FRAMEBUFFER_BINDING follows 13
// rows of one slot and sits at 13, GL_VIEWPORT at 51. The constructor indexes with the result
// without testing for -1, so the rows it asks for must stay in kItems.
int FirstSlot(GLenum query) {
  int slot = 0;
  for (const Item& item : kItems) {
    if (item.query == query) return slot;
    slot += item.count;
  }
  return -1;
}

// A query that GL rejects leaves v at 0, so it reads as an empty binding, while the error itself
// stays pending until glGetError is called.
GLint GetInt(GLenum pname) {
  GLint v = 0;
  glGetIntegerv(pname, &v);
  return v;
}

// Every item of kItems, then every unit's bindings. Restores the active unit.
std::vector<int> ReadState() {
  std::vector<int> values;
  values.reserve(static_cast<size_t>(ScalarSlots()));
  for (const Item& item : kItems) {
    // Four values whatever the count, since a query may write more than is kept: GL_POLYGON_MODE
    // can answer two, of which one is stored.
    GLint v[4] = {0, 0, 0, 0};
    switch (item.kind) {
      case Kind::Capability:
        v[0] = glIsEnabled(item.query) ? kTrue : kFalse;
        break;
      case Kind::Mask: {
        GLboolean b[4] = {GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE};
        glGetBooleanv(item.query, b);
        // GL_DEPTH_WRITEMASK fills only b[0]; the remaining entries stay false and are cut off by
        // item.count below.
        for (int i = 0; i < 4; ++i) v[i] = b[i] ? kTrue : kFalse;
        break;
      }
      case Kind::Colour: {
        GLfloat f[4] = {0.f, 0.f, 0.f, 0.f};
        glGetFloatv(item.query, f);
        // Keeps the exact float bits in the int slots. Asking for the colour as integers would
        // rescale and round it, and small changes could go unnoticed.
        std::memcpy(v, f, sizeof v);
        break;
      }
      default:
        glGetIntegerv(item.query, v);
        break;
    }
    values.insert(values.end(), v, v + item.count);
  }
  // The binding queries below answer for the active unit only, so the loop has to switch units.
  // This is read before the first switch, to be put back at the end.
  const GLint active = GetInt(GL_ACTIVE_TEXTURE);
  // The number of units depends on the context: 80 units would add 80 x 12 = 960 slots to the 60
  // before them.
  const GLint units = GetInt(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS);
  for (GLint unit = 0; unit < units; ++unit) {
    glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + unit));
    for (const Binding& b : kTextureTargets) values.push_back(GetInt(b.query));
    // The sampler closes each unit's block, after the texture targets in table order. violations()
    // relies on that order to name a slot.
    values.push_back(GetInt(GL_SAMPLER_BINDING));
  }
  glActiveTexture(static_cast<GLenum>(active));
  return values;
}

// `v` points at the item's first slot in either vector. Rect and Colour read four values without
// looking at the count, so rows of these kinds need a count of 4.
std::string ValueText(const Item& item, const int* v) {
  std::ostringstream s;
  switch (item.kind) {
    case Kind::Capability:
      return v[0] ? "enabled" : "disabled";
    case Kind::Name:
    case Kind::Number:
      return std::to_string(v[0]);
    case Kind::Enum:
      return EnumText(v[0]);
    case Kind::Mask:
      for (int i = 0; i < item.count; ++i) s << (i ? "," : "") << (v[i] ? 1 : 0);
      return s.str();
    case Kind::Rect:
      // Position, then size: a 1280 by 720 viewport at the origin reads "0,0 1280x720".
      s << v[0] << "," << v[1] << " " << v[2] << "x" << v[3];
      return s.str();
    case Kind::ActiveUnit:
      // The slot holds the GL enum, not an index; GL_TEXTURE3 minus GL_TEXTURE0 gives "unit 3".
      return "unit " + std::to_string(v[0] - GL_TEXTURE0);
    case Kind::Colour:
      for (int i = 0; i < 4; ++i) {
        float f = 0.f;
        // Turns the stored bits back into the float they were copied from in ReadState().
        std::memcpy(&f, &v[i], sizeof f);
        s << (i ? "," : "") << f;
      }
      return s.str();
  }
  return "?";
}

}  // namespace

// Makes no GL call: starts from the defaults in kItems and overwrites the slots that belong to the
// host.
GLStateCheck::GLStateCheck(unsigned drawFramebuffer, unsigned readFramebuffer, int viewportX, int viewportY,
                           int viewportWidth, int viewportHeight) {
  for (const Item& item : kItems) expected_.insert(expected_.end(), item.byDefault, item.byDefault + item.count);
  checked_.assign(expected_.size(), true);
  expected_[static_cast<size_t>(FirstSlot(GL_DRAW_FRAMEBUFFER_BINDING))] = static_cast<int>(drawFramebuffer);
  expected_[static_cast<size_t>(FirstSlot(GL_READ_FRAMEBUFFER_BINDING))] = static_cast<int>(readFramebuffer);
  const int viewport[4] = {viewportX, viewportY, viewportWidth, viewportHeight};
  std::copy(viewport, viewport + 4, expected_.begin() + FirstSlot(GL_VIEWPORT));
  // The scissor slots stay in the vector so that later indices still fit; they are only left out
  // of the comparison.
  std::fill_n(checked_.begin() + FirstSlot(GL_SCISSOR_BOX), 4, false);
  // Every unit empty; the unit count is the context's, so these slots are added when checking.
}

// One name serves for both bindings because bind() sets drawing and reading together. The values
// are taken now, so a check made earlier does not follow a target that is later released or
// replaced.
GLStateCheck GLStateCheck::For(const HostFramebuffer& target) {
  return GLStateCheck(target.framebuffer(), target.framebuffer(), 0, 0, target.width(), target.height());
}

// Records the unit blocks too, so textures and samplers the host has bound are expected instead of
// reported. The scissor box is compared here as well, since its real value is known.
GLStateCheck GLStateCheck::Capture() {
  GLStateCheck check;
  check.expected_ = ReadState();
  check.checked_.assign(check.expected_.size(), true);
  return check;
}

std::vector<std::string> GLStateCheck::violations() const {
  std::vector<std::string> out;
  // Has to come before the first query, or errors left by the plug-in could not be told from
  // errors that ReadState() raises itself.
  for (GLenum e : DrainErrors()) out.push_back("glGetError reports " + ErrorText(e) + " left by the last call");

  const std::vector<int> now = ReadState();
  size_t slot = 0;
  for (const Item& item : kItems) {
    bool differs = false;
    // One differing slot is enough to report the whole item, once: a colour mask that lost alpha
    // gives "GL_COLOR_WRITEMASK is 1,1,1,0 (expected 1,1,1,1)".
    for (int i = 0; i < item.count; ++i) differs = differs || (checked_[slot + i] && now[slot + i] != expected_[slot + i]);
    if (differs)
      out.push_back(std::string(item.name) + " is " + ValueText(item, &now[slot]) + " (expected " +
                    ValueText(item, &expected_[slot]) + ")");
    // Moves on by the count even when nothing differed; after the loop `slot` is the start of the
    // unit blocks.
    slot += static_cast<size_t>(item.count);
  }
  for (size_t unitSlot = slot; unitSlot < now.size(); ++unitSlot) {
    // Slots past the expected ones are the default state's units: all empty.
    const int want = unitSlot < expected_.size() ? expected_[unitSlot] : 0;
    if (now[unitSlot] == want) continue;
    // Slot 97 with the blocks starting at 60 is offset 37: 37 / 12 gives unit 3 and 37 % 12 gives
    // entry 1, GL_TEXTURE_2D. The last entry, 11, is the sampler.
    const size_t unit = (unitSlot - slot) / kSlotsPerUnit, which = (unitSlot - slot) % kSlotsPerUnit;
    const std::string what = which < kSlotsPerUnit - 1 ? std::string(kTextureTargets[which].name) : "the sampler";
    out.push_back(what + " on unit " + std::to_string(unit) + " is " + std::to_string(now[unitSlot]) +
                  " (expected " + std::to_string(want) + ")");
  }

  // Errors raised now come from the queries above, not from the plug-in.
  for (GLenum e : DrainErrors()) out.push_back("GLStateCheck's own queries raised " + ErrorText(e));
  return out;
}

// Newlines go between violations, not after the last one, and an empty list gives an empty string.
std::string GLStateCheck::Describe(const std::vector<std::string>& violations) {
  std::string text;
  for (const std::string& v : violations) text += (text.empty() ? "" : "\n") + v;
  return text;
}

}  // namespace quorhost
