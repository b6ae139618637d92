-- The report's figures over a fleet of firewalls: the queries read `cc_block` (cc_block.sql)
-- of the current database, so the same text answers for
--   - the table itself (every firewall and day loaded);
--   - a Distributed table over shards (two_shards.sql);
--   - a chosen set of firewalls and days, through a view of that name in a database of its
--     own (a view must name `minute`, which `*` leaves out):
--       CREATE DATABASE pick;
--       CREATE VIEW pick.cc_block AS SELECT *, minute FROM default.cc_block
--         WHERE source IN ('waf-1', 'waf-2') AND minute >= '2026-09-01 00:00:00';
--       clickhouse-client --database pick --multiquery < fleet_queries.sql
--
-- Each query is preceded by a line "-- name: NAME". Works on ClickHouse 18.16 and newer.
-- Counts are per record, as the report counts them; rows are ordered by count (the report
-- keeps its keys in the order they were first seen).

-- name: totals
-- Records, distinct source addresses, firewalls, and the first and last readable minute.
SELECT
  count() AS records,
  uniqExactIf(ip, ip != '') AS unique_ips,
  uniqExact(source) AS firewalls,
  minIf(minute, minute != toDateTime(0, 'UTC')) AS first_minute,
  maxIf(minute, minute != toDateTime(0, 'UTC')) AS last_minute
FROM cc_block;

-- name: by_source
-- Each firewall: its records, source addresses, confirmed attacks and readable span.
SELECT
  source,
  count() AS records,
  uniqExactIf(ip, ip != '') AS unique_ips,
  countIf(verdict = '确认攻击') AS confirmed,
  minIf(minute, minute != toDateTime(0, 'UTC')) AS first_minute,
  maxIf(minute, minute != toDateTime(0, 'UTC')) AS last_minute
FROM cc_block
GROUP BY source
ORDER BY records DESC, source;

-- name: by_verdict
SELECT verdict AS key, count() AS records FROM cc_block GROUP BY key ORDER BY records DESC, key;

-- name: by_method
SELECT method AS key, count() AS records FROM cc_block GROUP BY key ORDER BY records DESC, key;

-- name: by_target
SELECT target AS key, count() AS records FROM cc_block GROUP BY key ORDER BY records DESC, key;

-- name: by_scope
SELECT scope AS key, count() AS records FROM cc_block GROUP BY key ORDER BY records DESC, key;

-- name: by_type
SELECT type AS key, count() AS records FROM cc_block GROUP BY key ORDER BY records DESC, key;

-- name: by_country
SELECT country AS key, count() AS records FROM cc_block GROUP BY key ORDER BY records DESC, key;

-- name: by_isp
SELECT isp AS key, count() AS records FROM cc_block GROUP BY key ORDER BY records DESC, key;

-- name: by_hour
-- The hour of day (0..23) read from the time as the report reads it: the first "H:MM" or
-- "HH:MM" in the text (ASCII digits), a larger hour counted as 23; times without one are
-- left out.
SELECT least(toUInt8(h), 23) AS hour, count() AS records
FROM (SELECT extract(time, '([0-9]{1,2}):[0-9]{2}') AS h FROM cc_block)
WHERE h != ''
GROUP BY hour
ORDER BY hour;

-- name: top_sources
-- The busiest source addresses with the report's verdict of an address (确认攻击 when any
-- of its records is, else 疑似误判-需复核 when any is, else 高度可疑), its carrier NAT flag
-- (any record), place and how many firewalls saw it. Equal counts in address-text order.
SELECT
  ip,
  count() AS records,
  multiIf(countIf(verdict = '确认攻击') > 0, '确认攻击',
          countIf(verdict = '疑似误判-需复核') > 0, '疑似误判-需复核', '高度可疑') AS verdict,
  max(nat_risk) AS nat_risk,
  any(scope) AS scope,
  any(country) AS country,
  any(province) AS province,
  any(isp) AS isp,
  uniqExact(source) AS firewalls
FROM cc_block
WHERE ip != ''
GROUP BY ip
ORDER BY records DESC, ip
LIMIT 100;

-- name: timeline
-- Records per minute and by type (an empty type as "?"), for the minutes that have records
-- (every other minute of the span is 0); times that cannot be read are left out. (The
-- report's timeline file sums the types beyond its eight busiest as 其他 and, over a span of
-- more than 31 days, writes hours: sum these rows by toStartOfHour(minute) to compare.)
SELECT minute, sum(n) AS total, arraySort(groupArray((type, n))) AS by_type
FROM (
  SELECT minute, if(type = '', '?', type) AS type, count() AS n
  FROM cc_block
  WHERE minute != toDateTime(0, 'UTC')
  GROUP BY minute, type
)
GROUP BY minute
ORDER BY minute;

-- name: attack_windows
-- The attack windows. A minute is hot when its count is at least max(10, ceil(5 x the
-- median per-minute count)), the quiet minutes from the first to the last record counted as
-- 0; a window runs from a hot minute to a hot minute, hot minutes at most 3 minutes apart
-- (fewer than 3 minutes between them that are not hot) in one window. Each window: start and
-- end minute (included), minutes, records (every record from start to end), the peak minute
-- (the first of equal ones) and its count, the threshold, and the five busiest source
-- addresses with their records (equal counts in address-text order).
-- (Every column of the inner windows is used: ClickHouse 18.16 finds no window when one is
-- left unused there.)
SELECT
  window,
  w.1 AS start,
  w.2 AS end,
  w.3 AS minutes,
  w.4 AS total,
  w.5 AS peak_minute,
  w.6 AS peak,
  w.7 AS threshold,
  arrayMap(x -> (x.2, -x.1), arraySlice(arraySort(groupArrayIf((-toInt64(records), ip), ip != '')), 1, 5))
    AS top_sources
FROM (
  WITH (
    SELECT arrayMap(x -> tupleElement(x, 2), arraySort(groupArray(
      (window, (start, end, minutes, total, peak_minute, peak, threshold)))))
    FROM (
      SELECT
        window,
        wins[window].1 AS start,
        wins[window].2 AS end,
        toUInt64(intDiv(toUInt32(end) - toUInt32(start), 60) + 1) AS minutes,
        arrayFilter(p -> p.1 >= start AND p.1 <= end, ps) AS inside,
        arraySum(arrayMap(p -> p.2, inside)) AS total,
        arraySort(arrayMap(p -> (-toInt64(p.2), p.1), inside))[1] AS top,
        top.2 AS peak_minute,
        toUInt64(-top.1) AS peak,
        threshold
      FROM (
        SELECT
          arraySort(groupArray((m, n))) AS ps,
          toUInt64(intDiv(toUInt32(ps[-1].1) - toUInt32(ps[1].1), 60) + 1) AS span,
          span - length(ps) AS quiet,
          arraySort(arrayMap(p -> p.2, ps)) AS sorted,
          intDiv(span, 2) AS mid,
          if(span % 2 = 1, toFloat64(if(mid < quiet, 0, sorted[mid - quiet + 1])),
             (if(mid - 1 < quiet, 0, sorted[mid - quiet]) + if(mid < quiet, 0, sorted[mid - quiet + 1])) / 2) AS median,
          greatest(10, toUInt64(ceil(5 * median))) AS threshold,
          arrayFilter(p -> p.2 >= threshold, ps) AS hot,
          arrayFilter((p, i) -> i = 1 OR toUInt32(p.1) - toUInt32(hot[i - 1].1) > 3 * 60, hot, arrayEnumerate(hot))
            AS firsts,
          arrayFilter((p, i) -> i = length(hot) OR toUInt32(hot[i + 1].1) - toUInt32(p.1) > 3 * 60, hot,
                      arrayEnumerate(hot)) AS lasts,
          arrayMap((f, l) -> (f.1, l.1), firsts, lasts) AS wins
        FROM (
          SELECT minute AS m, count() AS n FROM cc_block WHERE minute != toDateTime(0, 'UTC') GROUP BY m
        )
      )
      ARRAY JOIN arrayEnumerate(wins) AS window
    )
  ) AS windows
  SELECT
    arrayFirstIndex(x -> minute >= x.1 AND minute <= x.2, windows) AS window,
    windows[window] AS w,
    ip,
    count() AS records
  FROM cc_block
  WHERE minute != toDateTime(0, 'UTC')
  GROUP BY window, w, ip
)
WHERE window > 0
GROUP BY window, w
ORDER BY window;

-- name: shared_sources
-- Source addresses that several firewalls saw: how many and which, and their records.
SELECT ip, uniqExact(source) AS firewalls, arraySort(groupUniqArray(source)) AS sources, count() AS records
FROM cc_block
WHERE ip != ''
GROUP BY ip
HAVING firewalls > 1
ORDER BY firewalls DESC, records DESC, ip;

-- name: blocklist_candidates
-- The addresses a block list would hold: some record of theirs judged 确认攻击, none a
-- carrier NAT exit, not located as reserved and not in a reserved or private range (IPv4,
-- IPv6 and IPv4-mapped IPv6); IPv6 in its canonical form, an IPv4-mapped spelling as its
-- IPv4 address (one line per address, as the console's list). The allowlist of a site is its
-- own: add `AND address NOT IN (...)` before GROUP BY.
SELECT address, sum(records) AS records
FROM (
  SELECT
    ip,
    count() AS records,
    countIf(verdict = '确认攻击') AS confirmed,
    max(nat_risk) AS nat,
    countIf(scope = 'reserved') AS located_reserved,
    position(ip, ':') > 0 AS v6,
    IPv6StringToNum(ip) AS bytes,
    hex(bytes) AS h,
    if(v6, reinterpretAsUInt32(reverse(substring(bytes, 13, 4))), IPv4StringToNum(ip)) AS v4,
    if(v6, if(startsWith(h, '00000000000000000000FFFF'), IPv4NumToString(v4), IPv6NumToString(bytes)), ip) AS address,
    if(v6 AND NOT startsWith(h, '00000000000000000000FFFF'),
       match(h, '^(0{32}$|0{31}1$|0100000000000000|20010DB8|3FFF0|F[CD]|FE[89A-F]|FF)'),
       arrayExists(r -> bitShiftRight(v4, 32 - r.2) = bitShiftRight(IPv4StringToNum(r.1), 32 - r.2),
                   [('0.0.0.0', 8), ('10.0.0.0', 8), ('100.64.0.0', 10), ('127.0.0.0', 8), ('169.254.0.0', 16),
                    ('172.16.0.0', 12), ('192.0.0.0', 24), ('192.0.2.0', 24), ('192.88.99.0', 24),
                    ('192.168.0.0', 16), ('198.18.0.0', 15), ('198.51.100.0', 24), ('203.0.113.0', 24),
                    ('224.0.0.0', 4), ('240.0.0.0', 4)])) AS reserved
  FROM cc_block
  WHERE ip != ''
  GROUP BY ip
)
GROUP BY address
HAVING sum(confirmed) > 0 AND max(nat) = 0 AND sum(located_reserved) = 0 AND max(reserved) = 0
ORDER BY address;
