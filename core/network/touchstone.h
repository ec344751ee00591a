#pragma once
// Touchstone files, version 1 and 2.0, S parameters.
//
// Reading: the option line ("# GHz S MA R 50" when tokens are missing) in any
// letter case and token order, "!" comments anywhere, formats RI, MA and DB,
// units Hz to GHz scaled exactly; values are counted, not taken by line (a
// one- or two-port point still has to be on one line); the port count comes from
// the .sNp extension or from [Number of Ports]. The noise block of a two-port
// file is kept in Network::noise. A value too small for a double reads as 0; a
// value too large, or a dB value whose linear magnitude is not finite, is
// refused. Memory and time follow what the file holds: port and point counts
// that the file's size cannot hold are refused before anything is sized from
// them. Every fault is an InvalidValueError naming the file, the line and what
// is wrong (a long token quoted cut short); an unreadable file, or one larger
// than the memory left, is an OSError naming the file and line.
//
// Writing: "# Hz S RI R <z0>" and the shortest digits that read back exactly.
// Reference impedances that differ between ports are written as version 2.0
// with [Reference]; impedances that are complex, not positive or change with
// frequency cannot be kept by the format and are refused. So is, before the file
// is touched, whatever the reader would refuse: values that are not finite,
// frequencies that do not rise or are negative, no points, version 1 noise data
// above the last frequency, a file name whose .sNp extension gives another port
// count (or, for a version 1 file, none).

#include "core/network/network.h"

namespace network {

Network read_touchstone(const QString& path);
// Writes `network` at exactly `path`; each of `comment_lines` becomes a "! "
// comment line at the head of the file.
void write_touchstone(const Network& network, const QString& path, const QStringList& comment_lines = {});

// The port count that a file name's .sNp extension gives (any letter case), or 0.
int ports_from_file_name(const QString& path);

}  // namespace network
