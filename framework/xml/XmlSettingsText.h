// Whether a file's text is a settings file, for a profile about to take it as its settings or to
// write over it.
//
// What the program writes into a settings file is the declaration, comments (the store marks
// among them), the root element <root> and, below it, only the elements of the section path, one
// inside the other; the last of them (the root itself for an empty path) holds the keys as its
// attributes. A text whose root holds the section path is the program's settings file whatever
// else it holds: one edited by hand (another element beside the section, another root name, say)
// or damaged (nested past the parser's limit, cut short). A text that holds neither only what the
// program writes nor the section is some other document (a build file, a picture, a web page),
// whole or cut short: one whose root has another name and holds no section is never settings,
// even where the cut left nothing but that root. A profile never takes such a file for settings,
// nor writes over it.
//
// The markup of the whole text is looked at, so a document cut short still shows what it is,
// and so is the element tree the library's parser makes of it.
#pragma once

#include <cstddef>

// True for a text that can be settings of the section path ('\' between nested sections; empty
// for the root): one that holds only what the program writes, or whose root holds the section
// path; also for a text without markup, which holds no document at all. Otherwise false, with
// what the text holds besides settings ("the element <modelVersion>", "text in <note>") in found
// (bounded, terminated). The text ends at its length or its first zero byte.
bool XmlIsSettingsText(const char* text, size_t length, const char* sectionPath, char* found, size_t size);
