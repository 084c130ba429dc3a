#!/usr/bin/env bash
# Checks the test gateway that scripts/ceph-up started (TW_S3_ENV names its env
# file) with SigV4-signed requests: an object whose key needs percent-encoding
# is stored under that exact key, read whole and in part, refused without a
# valid signature, and deleted.
set -euo pipefail
env_file=${TW_S3_ENV:?TW_S3_ENV must name the env file that scripts/ceph-up writes}
while IFS='=' read -r name value; do
  case "$name" in S3_*) declare "$name=$value" ;; esac
done <"$env_file"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "gateway_smoke: $*" >&2
  [ -s "$work/body" ] && cat "$work/body" >&2
  exit 1
}

key='smoke/a b+c&d=é.txt'
path=$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1], safe="/~"))' "$key")
url=$S3_ENDPOINT/$S3_BUCKET/$path
empty_sha=e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855

# s3 EXPECTED_STATUS SECRET PAYLOAD_SHA256 CURL_ARGS...: one signed request, its body in $work/body.
s3() {
  local want=$1 secret=$2 sha=$3 got
  shift 3
  got=$(curl -sS -o "$work/body" -D "$work/headers" -w '%{http_code}' \
    --aws-sigv4 "aws:amz:$S3_REGION:s3" --user "$S3_ACCESS_KEY_ID:$secret" \
    -H "x-amz-content-sha256: $sha" "$@")
  [ "$got" = "$want" ] || fail "$* answered $got, not $want"
}

head -c 3000000 /dev/urandom >"$work/object"
s3 200 "$S3_SECRET_ACCESS_KEY" "$(sha256sum <"$work/object" | cut -d' ' -f1)" \
  -X PUT --data-binary "@$work/object" "$url"
etag=$(sed -n 's/^[Ee][Tt][Aa][Gg]: *"\([0-9a-f]*\)".*/\1/p' "$work/headers")
[ "$etag" = "$(md5sum <"$work/object" | cut -d' ' -f1)" ] || fail "the ETag $etag is not the body's MD5"

s3 200 "$S3_SECRET_ACCESS_KEY" "$empty_sha" "$url"
cmp -s "$work/body" "$work/object" || fail "the object read back differs from the one put"

s3 206 "$S3_SECRET_ACCESS_KEY" "$empty_sha" -H 'Range: bytes=100-199' "$url"
dd if="$work/object" of="$work/part" bs=100 skip=1 count=1 status=none
cmp -s "$work/body" "$work/part" || fail "bytes 100-199 differ from the object's"
grep -qi '^content-range: bytes 100-199/3000000' "$work/headers" || fail "no Content-Range for bytes 100-199"

# The listing names the key as put: no '+' read as a space, no double decoding.
s3 200 "$S3_SECRET_ACCESS_KEY" "$empty_sha" "$S3_ENDPOINT/$S3_BUCKET?list-type=2&prefix=smoke%2F"
grep -qF '<Key>smoke/a b+c&amp;d=é.txt</Key>' "$work/body" || fail "the listing lacks the key '$key'"

unsigned=$(curl -sS -o "$work/body" -w '%{http_code}' "$url")
[ "$unsigned" = 403 ] || fail "an unsigned read answered $unsigned, not 403"
s3 403 wrong-secret "$empty_sha" "$url"

s3 204 "$S3_SECRET_ACCESS_KEY" "$empty_sha" -X DELETE "$url"
s3 404 "$S3_SECRET_ACCESS_KEY" "$empty_sha" "$url"
echo "gateway_smoke: put, read, range read, listing, refusals and delete at $S3_ENDPOINT/$S3_BUCKET"
