// The inner steps behind skilladd's `adding.h`, shared by the package's sources and its tests;
// other packages use the public header.
#pragma once

#include <memory>

#include "base/context.h"
#include "skilladd/adding.h"
#include "skilladd/staging.h"

namespace fw::skilladd {

// The one HTTP client of skill downloads: a redirect is followed only within the first request's
// scheme and host, and at most 4 times; any other redirect is the answer.
std::shared_ptr<const httpclient::HttpClient> skillClient();
// A git runner that runs `git` (git on the search path when null) with http.followRedirects=false.
fetch::GitRunner noGitRedirects(fetch::GitRunner git);

// Stages a skill from a repository address, fetched under the adder's time limit while `ctx` lives.
// Errors: 400 "url" for an address not beginning with https://, the address's and the fetch
// engine's failures, 504 "timeout", and those of SkillAdds::stage.
Result<Staged> previewURL(SkillAdds& adds, const Context& ctx, std::string_view address);
// Stages the skill of a folder (or of the folder holding a picked SKILL.md). Errors: 400 "folder"
// for a relative, missing or wrong path and for a folder inside, or holding, the skills folder;
// those of SkillAdds::stage.
Result<Staged> previewFolder(SkillAdds& adds, std::string_view path);
// Moves the staged skills of stage `id` into the skills folder; the stage is consumed whatever the
// outcome, and what moved before a failure stays moved. Errors (in `failure`): 400 "id", 404 "none",
// the checks of skillsStaged, 422 "name", the trash's, the cover write's and the rename's.
Committed commit(SkillAdds& adds, std::string_view id, const SkillCovers& covers);
// Throws stage `id` away. Errors: 400 "id", 404 "none", the removal's.
Status discard(SkillAdds& adds, std::string_view id);

// The covers of a commit request by skill name. Errors: 400 "cover" for a value that is not a
// text or a picture that skillCoverPicture refuses.
Result<SkillCovers> skillCovers(const jsval::Value& covers);

}  // namespace fw::skilladd
