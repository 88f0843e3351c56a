// The temporary messaging profile behind an output volume: one profile named
// PstLoadTmp000 to PstLoadTmp999 (the first free name) holding one personal-
// folder service that creates the store file at the output path. The
// profile state is process-wide and unguarded: a second profile cannot be
// made while one exists, and one recovery runs at a time per process.
#pragma once

#include <string>

#include "engine/mapi/interfaces.h"

namespace veltra::output {

// Creates the profile and configures its service for `path`. On success
// `profileName` and `profilePassword` receive MAPI buffers the caller frees;
// on failure the profile is removed and both are null. MAPI_E_NO_ACCESS when
// all 1000 names are taken. `osReason`, when given, receives the operating
// system's reason when the store file could not be created.
prop::HRESULT createTemporaryProfile(const std::string& path, prop::ULONG encryption,
                                     const std::string& displayName, const std::string& newPassword,
                                     bool unicode, char** profileName, char** profilePassword,
                                     std::string* osReason = nullptr);

// Removes the profile made by createTemporaryProfile (completing its store
// file) and forgets the profile state; S_OK when there was none.
prop::HRESULT deleteTemporaryProfile(const char* profileName);

// The values that configure the personal-folder service, in one MAPI buffer:
// display name and path, and for the 8-bit provider also remember-password,
// encryption and the new and old passwords.
prop::HRESULT serviceConfiguration(const std::string& path, prop::ULONG encryption,
                                   const std::string& displayName, const std::string& newPassword,
                                   const char* profilePassword, bool unicode, prop::ULONG* count,
                                   prop::SPropValue** values);

// The entry ID of the session's default message store in a MAPI buffer.
// 0x800B0001 when the stores table has no rows, E_FAIL on other failures.
prop::HRESULT findDefaultStore(mapi::IMAPISession* session, prop::ULONG* entryIdSize,
                               mapi::ENTRYID** entryId);

}  // namespace veltra::output
