// The system message at the head of every request of a turn: who the assistant is and how it
// works on a film project, the reference marks the person's screen turns into links, the MCP
// tools' manual, and the project's own notes from AGENTS.md. Built afresh before every step, so an
// edit of AGENTS.md counts from the next step on.
//
//   std::string sys = agent::SystemPrompt(mcpserver::InstructionsBuiltIn(), root);
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace fw::agent {

// The most of AGENTS.md that enters the prompt, in bytes.
inline constexpr std::size_t kProjectNotesMax = 32768;

// The prompt: the base text, the reference marks, the manual inside <manual></manual> and, when
// `root` is given and its AGENTS.md holds more than white space, the project notes. Never fails: an
// AGENTS.md that cannot be read is left out.
std::string SystemPrompt(std::string_view manual, const std::filesystem::path& root);

// The base text and the reference-marks section as the program keeps them.
std::string_view BasePrompt();
std::string_view ReferenceMarks();

}  // namespace fw::agent
