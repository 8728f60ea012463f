#pragma once

#include <QString>

// What the command-line tools keep in their own stores about a working folder of ours, removed
// when the conversation that used the folder ends (the folder is gone then, and nobody will
// resume its sessions). Each removes only the records named after `folder` itself.
namespace morrowdale::clitoolstores {

// Claude Code: the project folder in ~/.claude/projects named after the working folder (the
// path with every character but letters and digits written "-"), with the sessions in it.
void forgetClaudeProject(const QString& folder);

// Gemini CLI: the folder's entry in ~/.gemini/projects.json and the tmp and history folders of
// the short name that entry gave it.
void forgetGeminiProject(const QString& folder);

} // namespace morrowdale::clitoolstores
