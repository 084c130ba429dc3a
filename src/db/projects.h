// The catalogue: projects, tags and the links between them.
#pragma once

#include "db/querier.h"

namespace tidewell::db {

class ProjectRepository {
 public:
  ProjectRepository() = default;
  explicit ProjectRepository(querier& on) : q(&on) {}

 private:
  querier* q = nullptr;
};

class TagRepository {
 public:
  TagRepository() = default;
  explicit TagRepository(querier& on) : q(&on) {}

 private:
  querier* q = nullptr;
};

}  // namespace tidewell::db
