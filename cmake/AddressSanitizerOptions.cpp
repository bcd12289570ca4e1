// The AddressSanitizer runtime's default options, linked into every program of an
// AddressSanitizer tree (cmake/Sanitizers.cmake); ASAN_OPTIONS in the environment still sets any
// of them.
//
// intercept_tls_get_addr=0: the runtime of GCC 12 (and of clang up to 16) takes a dynamic
// thread-local block that starts 16 bytes past a page border for one laid out by glibc before
// 2.25, and reads the two words before it as the block's bounds: here they are the allocator's
// own header. The leak check at exit then scans that made-up range in every live thread and its
// tracer dies ("Tracer caught signal 11 ... LeakSanitizer has encountered a fatal error") after
// every test passed. Where the allocator puts a block is chance, so the failure came and went
// with the machine; the OpenCL tests, whose driver and compiler keep threads and dynamic
// thread-locals to the end, met it in a chroot in every second or third run. The leak check does
// not need the interceptor: the dynamic linker allocates those blocks, and the check counts what
// it allocated as reachable and scans it.
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
