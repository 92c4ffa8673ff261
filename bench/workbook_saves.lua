-- Content saves only, for wrk: documents of about 2 KB, each to a workbook picked at random
-- from WB_IDS, as one signed-in user. Environment: WB_IDS (comma separated), SESSION (session
-- cookie value), TOKEN (CSRF token).
local ids = {}
for id in string.gmatch(os.getenv("WB_IDS") or "", "[^,]+") do ids[#ids + 1] = id end
local token = os.getenv("TOKEN")
local cookie = "zqv_session=" .. os.getenv("SESSION") .. "; csrf_token=" .. token
local n = 0

request = function()
  n = n + 1
  local id = ids[math.random(#ids)]
  local headers = { ["Cookie"] = cookie, ["X-CSRF-TOKEN"] = token,
                    ["Content-Type"] = "application/json" }
  local body = string.format('{"content":{"n":%d,"pad":"%s"}}', n, string.rep("x", 2000))
  return wrk.format("POST", "/view/api/workbook/" .. id .. "/content", headers, body)
end

done = function(summary, latency, requests)
  io.write(string.format("requests %d, errors status %d timeout %d\n", summary.requests,
    summary.errors.status, summary.errors.timeout))
  io.write(string.format("p50 %.2f ms, p99 %.2f ms, max %.2f ms\n",
    latency:percentile(50) / 1000, latency:percentile(99) / 1000, latency.max / 1000))
end
