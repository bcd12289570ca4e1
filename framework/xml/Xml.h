// The program's own XML library: documents, elements and their records, entity escaping, the
// tolerant parser, keyed section paths and matching, the query search, typed INI-like values,
// rendering, file storage by whole replacement and swapping of subtrees to files.
#pragma once

#include "framework/xml/XmlDocument.h"
#include "framework/xml/XmlElement.h"
#include "framework/xml/XmlEscape.h"
#include "framework/xml/XmlFileReplacement.h"
#include "framework/xml/XmlFileStore.h"
#include "framework/xml/XmlHeader.h"
#include "framework/xml/XmlMatching.h"
#include "framework/xml/XmlParser.h"
#include "framework/xml/XmlPaths.h"
#include "framework/xml/XmlQuery.h"
#include "framework/xml/XmlRecords.h"
#include "framework/xml/XmlRender.h"
#include "framework/xml/XmlStoreMark.h"
#include "framework/xml/XmlSwap.h"
#include "framework/xml/XmlTyped.h"
