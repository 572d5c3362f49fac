// Shader assembly: turns an effect's fragment text into the main, pre and state program
// texts. Plain string work, done once per instance, without GL.
#pragma once

#include <string>

namespace quor {

struct AssemblySwitches {
  bool genericInertia = false;
  bool make3D = false;
  bool motionReveal = false;
};

// Replaces the first "void main()" by `entry` (e.g. "void fxMainQuor()").
std::string RenameEntry(std::string text, const char* entry);
// Every "i_uv" becomes "fxUV", also inside longer names.
std::string RenameCoordinates(std::string text);
// Routes calls of the numerically fragile built-ins through their guarded forms.
std::string SafeMathRewrite(std::string text);

// The framework text of the main program (the SDK completes it with its prefix). `pins`,
// defines placed after every declaration, can fix a uniform's name to a constant so that
// the compiler leaves out the code that value switches off.
std::string AssembleMainText(const std::string& effectText, const AssemblySwitches& switches,
                             const std::string& pins = std::string());
// The pre and state program texts.
std::string AssemblePreText(const std::string& effectText);
std::string AssembleStateText(const std::string& effectText);

}  // namespace quor
