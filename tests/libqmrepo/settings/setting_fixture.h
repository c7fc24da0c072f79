// A repository with a plain and a secure key.
#pragma once

#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "common/text.h"
#include "libqmrepo/settings/setting_keys.h"
#include "libqmrepo/settings/settings.h"
#include "support/repository.h"

class SettingFixture : public RepositoryTest {
 protected:
  SettingFixture() {
    QMSettingKey(repo, "plain", 1, {}).pushToDatabase();
    QMSettingKey(repo, "secret", 1, QMSettingFlagSet().set(QM_SF_SECURE)).pushToDatabase();
  }

  /// Stores the setting. What it leaves out is that of an active variable of the site, which "ann" owns.
  int tryStore(QMSetting2 setting) {
    const auto fill = [](std::string& field, const char* usual) {
      if (field.empty()) field = usual;
    };
    fill(setting.key, "plain");
    fill(setting.type, "Set Variable");
    fill(setting.rankname, "Site");
    fill(setting.user_name, "ann");
    if (setting.folder == -1) setting.folder = 1;
    return newSetting2(repo, &setting, errmsg);
  }

  int store(const QMSetting2& setting) { return orThrow(tryStore(setting), errmsg); }

  QMSetting2 read(int id) {
    std::vector<QMSetting2> found;
    orThrow(getSetting2ForKey(repo, id, found, errmsg), errmsg);
    return found.at(0);
  }

  /// "target=value target=value"
  static std::string summary(const std::vector<QMSetting2>& settings) {
    std::vector<std::string> items;
    for (const QMSetting2& setting : settings) items.push_back(setting.targetname + '=' + setting.targetcontents);
    return text::join(items, " ");
  }

  /// Makes every such change to the database fail, as in `refuse("INSERT ON inodes")`.
  void refuse(std::string_view event) {
    sql("DROP TRIGGER IF EXISTS refusal");
    sql(text::cat("CREATE TRIGGER refusal BEFORE ", event, " BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  }
};
