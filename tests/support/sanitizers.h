// ORV_ASAN is 1 in a build under AddressSanitizer, which reserves memory of its own and
// intercepts the allocator: tests that cap memory or preload libraries check it.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define ORV_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORV_ASAN 1
#endif
#endif
