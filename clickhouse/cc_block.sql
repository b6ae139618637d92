-- The table of analysed records (orvenlix-cli --records FILE [--records-source NAME]):
-- one row per blocked request, from any number of firewalls and days.
--
-- Works as it is on ClickHouse 18.16 (Debian's clickhouse-server) and on current releases.
-- Load a records file with
--   clickhouse-client --query "INSERT INTO cc_block FORMAT JSONEachRow" < records.ndjson
--
-- `time` is kept as the log wrote it; `minute` is derived from it on insert: the minute of a
-- time written "YYYY-MM-DD HH:MM[:SS]" ("T" may stand for the blank; a fraction or zone may
-- follow), read as written (no zone conversion), or 1970-01-01 00:00:00 for a time that
-- cannot be read so (the report leaves those out of its timeline too).
--
-- Newer releases: the label columns (action, type, method, target, verdict, scope, country,
-- province, city, isp, source) may be LowCardinality(String) from 19.9 on (18.16 accepts it
-- only with allow_experimental_low_cardinality_type = 1); nat_risk may be Bool from 22.3 on
-- (JSON true/false load into UInt8 in every release). Neither changes a query's answer.
CREATE TABLE IF NOT EXISTS cc_block (
  source String,
  time String,
  action String,
  type String,
  ip String,
  reason String,
  url String,
  ua String,
  method String,
  target String,
  verdict String,
  scope String,
  country String,
  province String,
  city String,
  isp String,
  nat_risk UInt8,
  minute DateTime('UTC') MATERIALIZED if(
    match(time, '^[0-9]{4}-[0-9]{2}-[0-9]{2}[ T]([01][0-9]|2[0-3]):[0-5][0-9](:[0-5][0-9])?([.,+ Z-]|$)')
      AND toString(toDateTimeOrZero(concat(substring(time, 1, 10), ' ', substring(time, 12, 5), ':00'), 'UTC'))
          = concat(substring(time, 1, 10), ' ', substring(time, 12, 5), ':00'),
    toDateTimeOrZero(concat(substring(time, 1, 10), ' ', substring(time, 12, 5), ':00'), 'UTC'),
    toDateTime(0, 'UTC'))
) ENGINE = MergeTree
PARTITION BY toYYYYMM(minute)
ORDER BY (minute, source, ip);
