# The exports themselves: the shared library is not built in fuzzing builds.
target_sources(fuzz_exports PRIVATE ${PROJECT_SOURCE_DIR}/api/Zelvane.cpp)
# Each input opens and closes channels: threads and sockets of their own.
target_link_libraries(fuzz_exports PRIVATE Threads::Threads)
