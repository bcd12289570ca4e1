/*
 * Hands the check to a python3 child process, passing the path, the section and the wanted
 * attributes as separate arguments, so that none of them has to be quoted inside the script.
 */
#include "common/PythonXml.h"

#include <unistd.h>

ChildResult PythonReadsXmlSection(const std::string& path, const std::string& section,
                                  const std::vector<std::pair<std::string, std::string>>& values) {
  // A missing attribute reads as None and so counts as a mismatch; sys.exit with a text prints it
  // to standard error and ends with status 1.
  static const char kScript[] =
      "import sys, xml.etree.ElementTree as E\n"
      "section = E.parse(sys.argv[1]).getroot().find(sys.argv[2])\n"
      "if section is None:\n"
      "    sys.exit('no element %s' % sys.argv[2])\n"
      "pairs = sys.argv[3:]\n"
      "for key, value in zip(pairs[0::2], pairs[1::2]):\n"
      "    if section.get(key) != value:\n"
      "        sys.exit('%s is %r, not %r' % (key, section.get(key), value))\n";
  // The system's own interpreter where there is one: a wrapper on the path may take seconds.
  std::vector<std::string> arguments = {"/usr/bin/env", "python3"};
  if (access("/usr/bin/python3", X_OK) == 0) arguments = {"/usr/bin/python3"};
  // Under -c, sys.argv[0] is "-c" itself, so the path is argv[1], the section argv[2], and keys
  // and values alternate from argv[3].
  arguments.insert(arguments.end(), {"-c", kScript, path, section});
  for (const auto& [key, value] : values) {
    arguments.push_back(key);
    arguments.push_back(value);
  }
  return RunProgram(".", arguments);
}
