-- Mixed workbook load for wrk: 80 % reads (one workbook, its content), 20 % writes (content
-- saves, recent-item reports) over the workbooks named in WB_IDS, as one signed-in user.
-- Environment: WB_IDS (comma separated), SESSION (session cookie value), TOKEN (CSRF token).
local ids = {}
for id in string.gmatch(os.getenv("WB_IDS") or "", "[^,]+") do ids[#ids + 1] = id end
local token = os.getenv("TOKEN")
local cookie = "zqv_session=" .. os.getenv("SESSION") .. "; csrf_token=" .. token

-- A document of about 20 KB.
local parts = {}
for i = 1, 300 do
  parts[#parts + 1] = string.format('{"i":%d,"name":"row %d","v":[1.5,-2,true,null]}', i, i)
end
local save = '{"content":{"rows":[' .. table.concat(parts, ",") .. ']}}'

request = function()
  local id = ids[math.random(#ids)]
  local r = math.random(100)
  local headers = { ["Cookie"] = cookie, ["X-CSRF-TOKEN"] = token }
  if r <= 40 then
    return wrk.format("GET", "/view/api/workbook/" .. id, headers)
  elseif r <= 80 then
    return wrk.format("GET", "/view/api/workbook/" .. id .. "/content", headers)
  end
  headers["Content-Type"] = "application/json"
  if r <= 90 then
    return wrk.format("POST", "/view/api/workbook/" .. id .. "/content", headers, save)
  end
  return wrk.format("POST", "/view/api/recent/add", headers,
                    '{"entity":"workbook","id":"' .. id .. '"}')
end

done = function(summary, latency, requests)
  io.write(string.format("requests %d, errors connect %d read %d write %d status %d timeout %d\n",
    summary.requests, summary.errors.connect, summary.errors.read, summary.errors.write,
    summary.errors.status, summary.errors.timeout))
  io.write(string.format("p50 %.2f ms, p99 %.2f ms, max %.2f ms\n",
    latency:percentile(50) / 1000, latency:percentile(99) / 1000, latency.max / 1000))
end
