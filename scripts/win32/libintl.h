/* A no-op libintl for the Windows dependency build: glib needs libintl even with NLS disabled,
 * and no MinGW gettext is packaged. Messages stay untranslated. */
#ifndef CORVANE_NOOP_LIBINTL_H
#define CORVANE_NOOP_LIBINTL_H
#include <locale.h>
/* The Windows CRT has no LC_MESSAGES. */
#ifndef LC_MESSAGES
#define LC_MESSAGES 1729
#endif
#ifdef __cplusplus
extern "C" {
#endif
/* glib builds with -Werror=format-nonliteral: the translated text is the format argument. */
#define NOOP_INTL_FORMAT_ARG(n) __attribute__((__format_arg__(n)))
char *gettext(const char *msgid) NOOP_INTL_FORMAT_ARG(1);
char *dgettext(const char *domain, const char *msgid) NOOP_INTL_FORMAT_ARG(2);
char *dcgettext(const char *domain, const char *msgid, int category) NOOP_INTL_FORMAT_ARG(2);
char *ngettext(const char *msgid, const char *plural, unsigned long n) NOOP_INTL_FORMAT_ARG(1)
    NOOP_INTL_FORMAT_ARG(2);
char *dngettext(const char *domain, const char *msgid, const char *plural, unsigned long n)
    NOOP_INTL_FORMAT_ARG(2) NOOP_INTL_FORMAT_ARG(3);
char *dcngettext(const char *domain, const char *msgid, const char *plural, unsigned long n,
                 int category) NOOP_INTL_FORMAT_ARG(2) NOOP_INTL_FORMAT_ARG(3);
char *textdomain(const char *domain);
char *bindtextdomain(const char *domain, const char *dir);
char *bind_textdomain_codeset(const char *domain, const char *codeset);
#ifdef __cplusplus
}
#endif
#endif
