#pragma once
// The text of a path value: what a path object built from a text writes back.

#include <QString>

namespace support {

// The text of a path made from `text`, as a path object writes it: native
// separators ("\" on Windows, where "/" separates too), one separator between
// components, no trailing separator, no "." component, "." for a text that
// keeps nothing. ".." is kept and nothing is resolved. A leading pair of
// separators (a network path) stays a pair; any other number folds into one.
QString path_text(const QString& text);

}  // namespace support
