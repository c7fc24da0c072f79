#include "libqmrepo/catalogue/link_entries.h"

#include <initializer_list>
#include <map>
#include <string_view>

#include "common/text.h"
#include "libqmrepo/sqlite/query.h"

namespace {

/// A condition on a dentry, in SQL.
using Condition = std::string;

// "{" follows "z", so a prefix and that prefix with "{" enclose the usual names that begin with it. Unlike LIKE,
// such a range minds case and can use an index.
Condition below(std::string_view prefix) {
  return text::cat("(pathname > '", prefix, "' AND pathname < '", prefix, "{')");
}
Condition outside(std::string_view low, std::string_view high) {
  return text::cat("(pathname < '", low, "' OR pathname > '", high, "')");
}
Condition notBelow(std::string_view prefix) { return outside(prefix, text::cat(prefix, '{')); }

Condition is(std::string_view path) { return text::cat("pathname = '", path, '\''); }
Condition like(std::string_view pattern) { return text::cat("pathname LIKE '", pattern, '\''); }
Condition named(std::string_view pattern) { return text::cat("filename LIKE '", pattern, '\''); }

Condition unless(const Condition& condition) { return "NOT " + condition; }
Condition anyOf(std::initializer_list<Condition> parts) { return text::cat('(', text::join(parts, " OR "), ')'); }
Condition allOf(std::initializer_list<Condition> parts) { return text::cat('(', text::join(parts, " AND "), ')'); }

const Condition kPrograms = anyOf({below("/bin/"), below("/sbin/"), below("/usr/bin/"), below("/usr/sbin/")});
const Condition kSharedLibraries = like("%lib%/%.so%");
const Condition kNoStartUpOrSELinux = allOf({outside("/etc/rc ", "/etc/rc{"), outside("/etc/init.d", "/etc/init.d/{"),
                                             outside("/etc/selinux", "/etc/selinux/{")});

const Condition kOutsideBulkyTrees = allOf(
    {notBelow("/boot/"), notBelow("/initrd/"), notBelow("/tftpboot/"), notBelow("/usr/share/"), notBelow("/usr/local/"),
     notBelow("/usr/include/"), notBelow("/usr/src/"), notBelow("/usr/X11R6/"), notBelow("/usr/lib/"),
     notBelow("/lib/"), notBelow("/usr/lib64/"), notBelow("/lib64/"), notBelow("/var/lib/"), kNoStartUpOrSELinux,
     unless(is("/etc/initlog.conf")), unless(like("/var/%/manual/%")), unless(like("/usr/%/man/%"))});
const Condition kNeededWhereverItLies =
    anyOf({kSharedLibraries, allOf({anyOf({like("%lib%/python%/%"), like("%lib%/perl%/%")}), unless(like("%test%"))}),
           below("/usr/share/java"), below("/usr/share/system-config"), below("/usr/share/fonts")});

const std::map<QMLinkEntryFilterType, Condition> kLinkFilters = {
    {QM_LINK_FILTER_RUNTIME, anyOf({kOutsideBulkyTrees, kNeededWhereverItLies})},
    {QM_LINK_FILTER_SOLIBS, anyOf({kSharedLibraries, is("/etc/termcap")})},
    {QM_LINK_FILTER_BINARIES, allOf({kPrograms, anyOf({unless(named("%d")), named("%wd")})})},
    {QM_LINK_FILTER_DAEMONS, allOf({kPrograms, named("%d")})},
    {QM_LINK_FILTER_PYTHON, anyOf({like("%lib/python%/%"), like("%lib64/python%/%"), like("/usr/bin/python%")})},
    {QM_LINK_FILTER_PERL, anyOf({like("%lib%/perl%/%"), like("/usr/bin/perl%")})},
    {QM_LINK_FILTER_JAVA, below("/usr/share/java")},
    {QM_LINK_FILTER_X11,
     anyOf({below("/usr/X11R6/"), below("/usr/X11R7/"), below("/etc/X11/"), below("/usr/share/fonts")})},
    {QM_LINK_FILTER_DEVELOPMENT,
     anyOf({below("/usr/include/"), below("/usr/src/"), below("/usr/lib/gcc-lib/"), named("lib%a")})},
    {QM_LINK_FILTER_LOCAL, below("/usr/local/")},
    {QM_LINK_FILTER_VAR, below("/var/")},
    {QM_LINK_FILTER_ETC, allOf({below("/etc/"), kNoStartUpOrSELinux})},
    {QM_LINK_FILTER_ETC_PLUS, below("/etc/")},
    {QM_LINK_FILTER_SHARE, allOf({below("/usr/share/"), unless(like("/usr/%/man/%")), unless(like("/usr/%/doc/%"))})},
    {QM_LINK_FILTER_PAM, anyOf({below("/etc/pam.d/"), below("/lib/security/")})},
    {QM_LINK_FILTER_OPT, below("/opt/")},
    {QM_LINK_FILTER_ALL, "TRUE"},
};

QMLinkEntry readLinkEntry(Stmt& row) {
  QMLinkEntry link;
  row.collectInto(link.pathName, link.mode, link.createDate, link.uid, link.gid, link.symlinkName, link.isDirectory);
  return link;
}

}  // namespace

int findLinkEntriesForFamily(Repo* repository, int familyID, QMLinkEntryFilterType filterType,
                             std::vector<QMLinkEntry>& links, std::string& errmsg) {
  return reportingErrors(errmsg, [&] {
    if (!libqmrepoValidRecordId(familyID)) throw QMInvalidKeyException("Family ID is invalid.");
    const auto filter = kLinkFilters.find(filterType);
    if (filter == kLinkFilters.end()) throw QMNoMatchException("Failed to locate requested filter.");
    const std::string sql =
        text::cat("SELECT pathname, mode, createdate, uid, gid, symlinkname, directory FROM dentries",
                  " WHERE family = ? AND ", filter->second, " ORDER BY pathname, FileId");
    query(repository, sql, familyID).appendTo(links, readLinkEntry);
    return 0;
  });
}
