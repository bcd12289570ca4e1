// An independent reader for the XML files the system stores: python3's own XML parser.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "common/ChildProcess.h"

// Parses the file with python3's xml.etree and checks that the element named by the section
// (a child of the root) has each attribute with its value. Ends with status 0 when the file
// parses and every value matches; the output names the first mismatch or the parse error.
ChildResult PythonReadsXmlSection(const std::string& path, const std::string& section,
                                  const std::vector<std::pair<std::string, std::string>>& values);
