// A file system without unnamed files, for the process that asks: from the
// call on, every open with O_TMPFILE fails with EOPNOTSUPP, as it does on
// such a file system, so the code under test takes the path it takes there.
#pragma once

namespace testsupport {

// Installs a seccomp filter on the calling process that cannot be removed
// again: call it in a child process only (a death test's body). False when
// the kernel refuses the filter.
bool refuseUnnamedFiles();

}  // namespace testsupport
