/*
 * Checks which flag each permission name asks for, and that the key stored on a web::Request is
 * found again as a separate copy under its own slot type.
 */
#include "apikeys/permission.h"

#include <gtest/gtest.h>

#include <string>

#include "apikeys/auth_state.h"
#include "web/request.h"

namespace tidewell::apikeys {
namespace {

TEST(HasPermission, EachNameAsksForItsOwnFlagOnly) {
  struct Case {
    const char* permission;
    bool db::APIKey::*flag;  // the one flag that grants it; nullptr: none does
  };
  const Case cases[] = {
      {"can_download", &db::APIKey::CanDownload},
      {"can_upload", &db::APIKey::CanUpload},
      {"can_delete", &db::APIKey::CanDelete},
      {"can_manage_projects", &db::APIKey::CanManageProjects},
      {"CAN_DOWNLOAD", nullptr},
      {" can_download", nullptr},
      {"", nullptr},
  };
  bool db::APIKey::*const flags[] = {&db::APIKey::CanDownload, &db::APIKey::CanUpload, &db::APIKey::CanDelete,
                                     &db::APIKey::CanManageProjects};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.permission + "\"");
    for (bool db::APIKey::*granted : flags) {
      // Each key has a single flag set, so the answer must be yes just for the name paired with
      // that flag; with nullptr no comparison holds and each of the four keys must be refused.
      db::APIKey key;
      key.*granted = true;
      EXPECT_EQ(HasPermission(key, Permission{c.permission}), granted == c.flag);
    }
  }
}

TEST(AuthContext, CarriesACopyOfTheAuthenticatedKey) {
  web::Request r;
  EXPECT_FALSE(FromContext(r));
  NewContext(r, std::nullopt);
  EXPECT_FALSE(FromContext(r));

  // A bare AuthState put there by other code is not the slot.
  AuthState state;
  state.APIKey.ID = 9;
  r.SetValue(state);
  EXPECT_FALSE(FromContext(r));

  state.APIKey.ID = 3;
  state.APIKey.Name = "ci";
  NewContext(r, state);
  // Changed after storing, so a slot that merely referred to state would show the new name.
  state.APIKey.Name = "changed later";
  auto got = FromContext(r);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->APIKey.ID, 3);
  EXPECT_EQ(got->APIKey.Name, "ci");
}

}  // namespace
}  // namespace tidewell::apikeys
