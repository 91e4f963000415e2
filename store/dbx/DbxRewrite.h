#pragma once

#include "DbxFile.h"

#include <functional>

namespace velmora::dbx {

// Replaces the file `path` by one written anew, so that a crash or a failure at any point leaves either the old
// file or the new one, whole: `write` fills a temporary file in the same directory, which is flushed to disk and
// handed to `verify` (which throws when the new file does not hold what it must); then the old file is kept as
// `path.bak` (one generation: an older .bak is replaced; with `keepBackup` false, as for a file a run has backed up
// already, the .bak stays as it is) and the new one renamed over it. `expected` is the
// identity the file must still have (nothing: there must be no file), checked just before the rename.
// Returns the identity of the file now at `path`. Throws StoreError with the reason; the old file is untouched then.
FileIdentity replaceFile(const QByteArray& path, const std::optional<FileIdentity>& expected,
                         const std::function<void(int fd)>& write,
                         const std::function<void(const QByteArray& written)>& verify, bool keepBackup = true);

} // namespace velmora::dbx
