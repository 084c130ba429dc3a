// The audit trail page of the admin tree.
#pragma once

#include "db/store.h"
#include "http/admin/pages.h"
#include "web/request.h"
#include "web/response.h"

namespace tidewell::http {

struct AdminAudit {
  const AdminPages& pages;
  const db::Store& store;

  // GET /admin/audit: one page of entries, newest first, filtered by the
  // query (parseAuditQuery), with links to the older page and back to the
  // newest; 400 with the query's error as plain text.
  void adminAudit(web::Response& w, web::Request& r) const;
};

}  // namespace tidewell::http
