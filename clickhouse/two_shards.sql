-- A Distributed table `fleet.cc_block` over the cluster orvenlix_two_shards of
-- two_shards.xml: first make cc_block (cc_block.sql) in each shard's database,
--   clickhouse-client --query "CREATE DATABASE IF NOT EXISTS shard_1"
--   clickhouse-client --database shard_1 < cc_block.sql
--   (the same for shard_2)
-- load each firewall's records into one shard,
--   clickhouse-client --database shard_1 --query "INSERT INTO cc_block FORMAT JSONEachRow" < waf-1.ndjson
-- then run this file, and the fleet queries in `fleet`:
--   clickhouse-client --multiquery < two_shards.sql
--   clickhouse-client --database fleet --multiquery < fleet_queries.sql
-- The empty database name sends each shard's part of a query to its own default database.
-- An INSERT into fleet.cc_block puts all of a firewall's records on one shard (by
-- cityHash64(source)); it is written to the shards in the background.
CREATE DATABASE IF NOT EXISTS fleet;
CREATE TABLE IF NOT EXISTS fleet.cc_block AS shard_1.cc_block
ENGINE = Distributed(orvenlix_two_shards, '', cc_block, cityHash64(source));
