#pragma once

#include <string>

// The absolute path of the first executable called `name` on PATH, or `fallback` when there is
// none. Looked up once by the caller so that every later run names the same file.
std::string findProgram(const std::string& name, const std::string& fallback);
