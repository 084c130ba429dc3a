-- Releases published through the client API name the key that uploaded them;
-- those uploaded in the admin form keep uploaded_by_user_id instead.
ALTER TABLE releases ADD COLUMN uploaded_by_api_key_id INTEGER REFERENCES api_keys (id);
