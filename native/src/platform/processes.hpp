#pragma once

#include <string>
#include <vector>

// Which programs run on the machine, by the names of their executable files.
//
// A process is known by up to three names, each given once:
//  - the file name of its executable, whole (the system's short process name is cut, so
//    "h1_mp64_ship.exe" would show as "h1_mp64_ship.ex" there);
//  - the last segment of the first item of its command line, taking both "/" and "\\" as
//    separators: a Windows program run through a compatibility layer is executed by the layer's
//    loader, and only its command line still names it ("Z:\\games\\MWR\\h1_mp64_ship.exe");
//  - the system's short process name.
// Later command-line items are never names: wrappers carry the path of the program they start
// there without being that program.
// Processes that have ended but are not yet reaped have no names. Whatever cannot be read (a
// process gone in the meantime, another user's executable) is passed over without an error.
namespace zelvo::platform {

// A fresh snapshot of the names of every process on the machine, in no particular order; one
// process may contribute several names and different processes the same one.
std::vector<std::string> running_program_names();

// The names of the process `pid`, as running_program_names() takes them; none when there is no
// such running process.
std::vector<std::string> program_names_of(int pid);

}  // namespace zelvo::platform
