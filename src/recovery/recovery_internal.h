// What the recovery room's own sources share.
#pragma once

namespace recovery_internal {

// Makes folder and every folder above it that is missing, 0700; true when folder is
// a folder then.
bool make_recovery_folder(const char* folder);

}  // namespace recovery_internal
