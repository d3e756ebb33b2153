// Name dictionaries: every kind of resource object of a loaded file is found by name through one.
// A dictionary is filled once while its file loads, then frozen into a minimal perfect hash
// (lookup2 with a per-dictionary salt, a byte table indexed by the high hash bits and a scramble
// table), and afterwards only searched and enumerated. Names are not copied: the dictionary
// points at the callers' text, which must outlive it, and never frees the values.
#pragma once

#include "base/types.h"

namespace ovx {

struct NameDict;

constexpr int kDictMaxEntries = 65536;
constexpr u32 kDictMaxSalt = 256;

// Results of dict_add and dict_build.
constexpr int kDictOk = 0;
constexpr int kDictInvalid = -1;
constexpr int kDictNoSalt = -2;
constexpr int kDictBadName = -3;
constexpr int kDictBuilt = -4;
constexpr int kDictFull = -5;
constexpr int kDictNoMemory = -6;
constexpr int kDictAlreadyBuilt = -7;
constexpr int kDictCollision = -8;
constexpr int kDictEmpty = -9;
// A name that is already in the dictionary: the second one is dropped, so that one bad pair of
// names does not cost the whole kind its dictionary.
constexpr int kDictDuplicate = -10;

// A dictionary for n names (1..65536), or null.
NameDict* dict_create(int n);
int dict_add(NameDict* dict, const char* name, u32 length, void* value);
int dict_build(NameDict* dict);
// The value stored under exactly these bytes (case counts), or null.
void* dict_find(const NameDict* dict, const char* name, u32 length);
// Enumeration: position -1 starts at the first record; the result is the next position to pass,
// or -1 when no named record is left. Outs may be null.
int dict_next(const NameDict* dict, int position, const char** name, u32* length, void** value = nullptr);
int dict_free(NameDict* dict);
// Jenkins' lookup2 over the bytes with `salt` as the initial value.
u32 dict_hash(const void* name, u32 length, u32 salt);

// The salt the build settled on (0 before a build with two names or more).
u32 dict_salt(const NameDict* dict);

}  // namespace ovx
