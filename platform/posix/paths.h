// How the POSIX platform maps the installer's DOS paths onto its files.
#pragma once
#include <string>

// Maps a DOS path onto a host path: "\" and "/" separate; "C:" is the home directory,
// "Z:" the file-system root; any other drive does not exist (returns false).
// A path without a drive is a host path, relative to the current directory unless it starts
// with a separator.
bool dos_path_map(const char* dos_path, std::string& host_path);
// The host directory that drive C: stands for (HOME, else the password database).
std::string dos_home_dir();
