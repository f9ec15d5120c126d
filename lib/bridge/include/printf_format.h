#pragma once
// Lets the compiler check printf-style formats where it can. MinGW's own checker reads the
// Windows C runtime's formats unless told the GNU ones are meant (the build selects MinGW's
// C99-conforming printf, which takes %zu and %lld).

#if defined(__MINGW32__)
#define KVL_PRINTF_FORMAT(format_index, first_arg)                                                 \
    __attribute__((format(gnu_printf, format_index, first_arg)))
#elif defined(__GNUC__)
#define KVL_PRINTF_FORMAT(format_index, first_arg)                                                 \
    __attribute__((format(printf, format_index, first_arg)))
#else
#define KVL_PRINTF_FORMAT(format_index, first_arg)
#endif
