# Run with cmake -P: installs the page's packages with "npm ci" unless the
# lock file is the one installed last. Shares its stamp with scripts/setup,
# so a tree set up there is not installed again by the build.
cmake_minimum_required(VERSION 3.25)
set(lock "${PAGE_DIR}/package-lock.json")
set(stamp "${PAGE_DIR}/node_modules/.velmora-lock")
set(current FALSE)
if(EXISTS "${stamp}")
  file(SHA256 "${lock}" lock_digest)
  file(SHA256 "${stamp}" stamp_digest)
  if(lock_digest STREQUAL stamp_digest)
    set(current TRUE)
  endif()
endif()
if(NOT current)
  execute_process(
    COMMAND "${NPM}" ci --no-audit --no-fund --loglevel=error
    WORKING_DIRECTORY "${PAGE_DIR}"
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${PAGE_DIR}")
  endif()
  file(COPY_FILE "${lock}" "${stamp}")
endif()
# The build compares times with the lock file: mark the stamp as newer.
file(TOUCH "${stamp}")
