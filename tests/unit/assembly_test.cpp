// Shader assembly: the rewrite and rename rules, and what BuildEffect derives from an
// effect's text and parameters.
#include <gtest/gtest.h>

#include <string>

#include "framework/Assembly.h"
#include "framework/FXBase.h"

namespace {

// Checks the shader text functions of Assembly.h, then what BuildEffect makes of an effect's text
// and options. The rewrite rules are rows of a table that feeds a parameterised test and compares
// whole strings. The assembly tests search the finished text for the fragments that matter, so the
// code around them may change freely. The BuildEffect tests construct a ProbeEffect, whose
// constructor runs the build, and then read its public members and parameters.
struct RewriteCase {
  const char* name;
  const char* in;
  const char* out;
};

// A name counts as a call when no letter, underscore or dot stands before it and a parenthesis
// follows, with at most blanks or tabs between. A line break there leaves the call as it was. In
// the inversesqrt row the same text holds both cases: the sqrt inside the longer name stays, the
// free one becomes fxSqrt.
const RewriteCase kRewriteCases[] = {
    {"plain call", "x = pow(a, b);", "x = fxPow(a, b);"},
    {"blank before paren", "x = pow (a, b);", "x = fxPow (a, b);"},
    {"tab before paren", "x = pow\t(a, b);", "x = fxPow\t(a, b);"},
    {"line break before paren stays", "x = pow\n(a, b);", "x = pow\n(a, b);"},
    {"longer name stays", "x = mypow(a) + power(b);", "x = mypow(a) + power(b);"},
    {"after a dot stays", "x = s.pow(a);", "x = s.pow(a);"},
    {"after underscore stays", "x = my_pow(a);", "x = my_pow(a);"},
    {"name without call stays", "float pow = 1.0;", "float pow = 1.0;"},
    {"text ending in the name", "x = pow", "x = pow"},
    {"inversesqrt untouched", "x = inversesqrt(a) + sqrt(b);", "x = inversesqrt(a) + fxSqrt(b);"},
    {"log2 before log", "x = log2(a) + log(b);", "x = fxLog2(a) + fxLog(b);"},
    {"all seven", "smoothstep(0.,1.,x);normalize(v);sqrt(x);pow(x,y);atan(y,x);log2(x);log(x);",
     "fxSmoothstep(0.,1.,x);fxNormalize(v);fxSqrt(x);fxPow(x,y);fxAtan(y,x);fxLog2(x);fxLog(x);"},
    {"start of text", "pow(a,b)", "fxPow(a,b)"},
    {"replacement not renamed twice", "fxPow(a,b)", "fxPow(a,b)"},
};

class RewriteTest : public ::testing::TestWithParam<RewriteCase> {};

TEST_P(RewriteTest, OnlyCallsChange) {
  EXPECT_EQ(quor::SafeMathRewrite(GetParam().in), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(Rules, RewriteTest, ::testing::ValuesIn(kRewriteCases),
                         [](const auto& info) {
                           // GoogleTest accepts only letters, digits and underscores in a
                           // parameter name, so "blank before paren" becomes "blank_before_paren".
                           // Names must still differ after this, so two rows may not differ in
                           // punctuation alone.
                           std::string name = info.param.name;
                           for (char& c : name) {
                             // isalnum is undefined for negative values, which a plain char can
                             // hold, hence the cast.
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

TEST(Assembly, EntryRenameTakesOnlyTheFirstMain) {
  // The rename works on text and does not skip comments: the first match here lies inside the
  // comment, so that one is replaced and the real entry keeps its name.
  const std::string text = "// void main() is below\nvoid main() { }";
  const std::string renamed = quor::RenameEntry(text, "void fxMainQuor()");
  EXPECT_EQ(renamed, "// void fxMainQuor() is below\nvoid main() { }");
}

TEST(Assembly, CoordinateRenameHasNoWordBoundary) {
  // The name is replaced inside longer identifiers too: mi_uvx turns into mfxUVx.
  EXPECT_EQ(quor::RenameCoordinates("vec2 a = i_uv; vec2 mi_uvx = i_uv*2.0;"),
            "vec2 a = fxUV; vec2 mfxUVx = fxUV*2.0;");
}

TEST(Assembly, MainTextHasSwitchesDeclarationsAndRenamedEffect) {
  quor::AssemblySwitches switches;
  // The values alternate, so a define that took its value from the neighbouring switch would show
  // up.
  switches.genericInertia = true;
  switches.make3D = false;
  switches.motionReveal = true;
  const std::string text = quor::AssembleMainText(
      "#define SETUP vec2 uv = i_uv / maxUV;\nvoid main() { SETUP fragColor = vec4(pow(uv.x, 2.0)); }", switches);
  // rfind with position 0 can match only at the very start, so this is a prefix test. It fixes the
  // order of the three defines as well as their values.
  EXPECT_EQ(text.rfind("#define FX_GENERIC_INERTIA 1\n#define FX_MAKE_3D 0\n#define FX_MOTION_REVEAL 1\n", 0), 0u);
  EXPECT_NE(text.find("uniform float fxInertiaPre;"), std::string::npos);
  // The rename reaches into the effect's own macros, so SETUP yields the renamed coordinate
  // wherever it is expanded.
  EXPECT_NE(text.find("#define SETUP vec2 uv = fxUV / maxUV;"), std::string::npos);
  EXPECT_NE(text.find("void fxMainQuor() { SETUP fragColor = vec4(fxPow(uv.x, 2.0)); }"), std::string::npos);
  // The old spelling must be gone from the effect's define. The "void" after the line break ties
  // the search to that place, so i_uv elsewhere in the assembled text does not fail the test.
  EXPECT_EQ(text.find("i_uv / maxUV;\nvoid"), std::string::npos);
}

TEST(Assembly, PreAndStateTextsKeepTheTrueCoordinate) {
  const std::string effect = "vec4 fxPre(vec2 p) { return vec4(i_uv, p); }\nvoid main() { }";
  const std::string pre = quor::AssemblePreText(effect);
  EXPECT_EQ(pre.rfind("#define FX_PRE 1\n", 0), 0u);
  EXPECT_NE(pre.find("return vec4(i_uv, p);"), std::string::npos);
  // The effect's main is renamed here as well, to a name of its own, while fxPre is called by the
  // wrapper checked below.
  EXPECT_NE(pre.find("void fxUnusedMainQuor() { }"), std::string::npos);
  EXPECT_NE(pre.find("clamp( fxPre( i_uv / maxUV ), vec4( -65000.0 ), vec4( 65000.0 ) )"), std::string::npos);
  // Only the main text is expected to carry this name; there it is declared as a uniform.
  EXPECT_EQ(pre.find("fxInertiaPre"), std::string::npos);
  const std::string state = quor::AssembleStateText(effect);
  EXPECT_EQ(state.rfind("#define FX_STATE 1\n", 0), 0u);
  // The state result is clamped from 0 upwards, whereas the pre result above may go down to
  // -65000.
  EXPECT_NE(state.find("clamp( fxState( i_uv / maxUV ), vec4( 0.0 ), vec4( 65000.0 ) )"), std::string::npos);
}

// A test effect that exposes what BuildEffect derived.
class ProbeEffect : public quor::FXBase {
 public:
  ProbeEffect(const char* text, bool ownMotionSens, int make3D, int material, int maskPreset) {
    // The parameter has to exist before BuildEffect runs, because the build looks at the
    // parameters already added to decide about the motion features.
    if (ownMotionSens) AddRange("Motion_Sens", 0.5f, 0.f, 1.f);
    quor::EffectOptions options;
    options.make3D = make3D != 0;
    options.defaultMaterial = material;
    options.maskPreset = static_cast<quor::MaskPreset>(maskPreset);
    BuildEffect(text, options);
  }
};

TEST(BuildEffect, DerivesFeatureFlags) {
  const ProbeEffect plain("void main() { fragColor = vec4(1.0); }", false, 1, 0, 0);
  EXPECT_TRUE(plain.motion.FieldEnabled());
  EXPECT_TRUE(plain.motion.RevealEnabled());
  EXPECT_TRUE(plain.physics.GenericInertia());
  EXPECT_EQ(plain.memory.Settings().historyDepth, 0);
  EXPECT_FALSE(plain.memory.Settings().preEnabled);
  EXPECT_FALSE(plain.memory.Settings().stateEnabled);

  // The word inertia turns generic inertia off even in a comment; a call of bodyVel, as in the
  // next probe, does so too.
  const ProbeEffect comment("// follows the inertia of the body\nvoid main() { }", false, 1, 0, 0);
  EXPECT_FALSE(comment.physics.GenericInertia());
  const ProbeEffect body("void main() { vec2 v = bodyVel(vec2(0.5)); }", false, 1, 0, 0);
  EXPECT_FALSE(body.physics.GenericInertia());

  // This probe differs from the plain one in two ways: it brings its own Motion_Sens and has
  // make3D off.
  const ProbeEffect own("void main() { }", true, 0, 0, 0);
  EXPECT_FALSE(own.motion.FieldEnabled());
  EXPECT_FALSE(own.motion.RevealEnabled());
  // GetParam gives a null pointer for a parameter that was not added, so these lines check that
  // the build left them out.
  EXPECT_FALSE(own.GetParam("Motion_Mode"));
  EXPECT_FALSE(own.GetParam("Motion"));
  EXPECT_FALSE(own.GetParam("Motion_Decay"));
  EXPECT_FALSE(own.GetParam("Studio_3D"));
  // The flags must also reach the shader: the assembled source has to hold the same decisions as
  // defines.
  EXPECT_NE(own.mainPass.Source().find("#define FX_MOTION_REVEAL 0"), std::string::npos);
  EXPECT_NE(own.mainPass.Source().find("#define FX_MAKE_3D 0"), std::string::npos);
}

TEST(BuildEffect, ClampsDefaultMaterialAndAppliesMaskPresets) {
  // Material rows run from 0 to 9 here, so -3 ends at 0 and 14 at 9.
  EXPECT_EQ(ProbeEffect("void main() { }", false, 1, -3, 0).defaultMaterial, 0);
  EXPECT_EQ(ProbeEffect("void main() { }", false, 1, 14, 0).defaultMaterial, 9);
  // Preset 1 moves both parameters to 1, while preset 2 below leaves both at 0.
  const ProbeEffect luma("void main() { }", false, 1, 0, 1);
  EXPECT_EQ(luma.GetParam("Mask_Source")->GetValue(), 1.f);
  EXPECT_EQ(luma.GetParam("Scope")->GetValue(), 1.f);
  const ProbeEffect full("void main() { }", false, 1, 0, 2);
  EXPECT_EQ(full.GetParam("Scope")->GetValue(), 0.f);
  EXPECT_EQ(full.GetParam("Mask_Source")->GetValue(), 0.f);
}

}  // namespace
