/*
 * Resolves the family, fetches its files and writes one lower-case path to a line, ending with a
 * failure at the first step that goes wrong.
 */
#include "tools/familyfilenames/familyfilenames.h"

#include <cstdlib>
#include <fstream>

#include "common/options/tool.h"
#include "libqmrepo/catalogue/family_listings.h"
#include "toolkit/repository_tool.h"

int familyfilenames(int argc, char** argv) {
  OptionData options;
  std::string outputFile;
  const OptionRow output{
      "output-file",      "O", "Output file path name", "Output file path name", option::reportedFile(outputFile),
      OptionUse::Required};
  options.parseCommandLine(argc, argv,
                           {options.familyOptions(), {options.dbOption(), output, options.verboseOption()}});
  const auto repo = openRepository(options);
  const int familyID = resolveFamilyID(repo.get(), options);

  std::vector<QMFileInfo> files;
  if (std::string errmsg; findFilesForFamily(repo.get(), familyID, files, errmsg) < 0) {
    tool::fail("Failed to get files for family ", familyID, '.');
  }
  // This comes before the output stream is opened, which would empty an existing file, so a family
  // without files leaves that as it was.
  if (files.empty()) tool::fail("Family ", familyID, " has no files.");

  std::ofstream out(outputFile);
  if (!out) tool::fail("Failed to open output file '", outputFile, "'.");
  for (const QMFileInfo& file : files) out << text::lower(file.pathname) << '\n';
  out.close();
  // close() flushes what is still buffered, so a full disk may show only now.
  if (!out) tool::fail("Failed to write output file '", outputFile, "'.");
  return EXIT_SUCCESS;
}
