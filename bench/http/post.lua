-- wrk: POST the body in $BODY_FILE as mod_xml_curl does, one connection per
-- request ("Connection: close"; the agent closes after every answer anyway).
local file = assert(io.open(os.getenv("BODY_FILE"), "rb"))
wrk.method = "POST"
wrk.body = file:read("*a")
file:close()
wrk.headers["User-Agent"] = "freeswitch-xml/1.0"
wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"
wrk.headers["Connection"] = "close"
