#pragma once
// Whether the process's standard error goes to a terminal, so that a front end can redraw
// progress bars in place instead of printing plain lines.

namespace platform {

bool stderr_is_terminal();

} // namespace platform
