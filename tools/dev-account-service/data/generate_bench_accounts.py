#!/usr/bin/env python3
"""Writes a data file for the account service with accounts of many products, for scripts/bench.

    generate_bench_accounts.py OUTPUT.json

Accounts (password "bench-password"):
  p10@bench.example, p1000@bench.example, p10000@bench.example
      the first 10, 1,000 or 10,000 of one list of products that mixes every kind the
      dashboard draws: VPNs with one server, two servers or none, routers, router pairs,
      expired and inactive products. Product 1 is an active VPN with one server.
  c100@bench.example, c1000@bench.example
      100 or 1,000 active VPNs with one server each: exactly one configuration download per
      product.

The tunnel addresses come from 198.18.0.0/15, the range set aside for benchmarks, because a
documentation /24 holds too few; the endpoints stay in 192.0.2.0/24. Nothing connects to them
outside the lab.
"""
import json
import sys

PASSWORD = "bench-password"

SERVERS = [
    {"key": "ca", "name": "Canada (Toronto)", "tier": "standard",
     "endpoint": "192.0.2.10:51820", "tunnel_subnet": "198.18.0.0/17"},
    {"key": "uk", "name": "United Kingdom (London)", "tier": "standard",
     "endpoint": "192.0.2.11:51820", "tunnel_subnet": "198.18.128.0/17"},
    {"key": "ca-mtl", "name": "Canada (Montréal)", "tier": "standard",
     "endpoint": "192.0.2.12:51820", "tunnel_subnet": "198.19.0.0/17"},
    {"key": "ca-res", "name": "Canada Residential", "tier": "premium",
     "endpoint": "192.0.2.13:51820", "tunnel_subnet": "198.19.128.0/17"},
]
NAMES = {server["key"]: server["name"] for server in SERVERS}
LATER = "2027-06-30T00:00:00Z"
EARLIER = "2024-01-01T00:00:00Z"

# One row per product kind, taken in turn by product id: type key, type, servers, active,
# expiry date, days remaining.
KINDS = [
    ("type", "wg", ["ca", "ca-res"], True, LATER, 200),
    ("type", "wg", ["ca"], True, LATER, 120),
    ("type", "wg", ["uk"], True, LATER, 5),
    ("type", "wg", ["uk", "ca-mtl"], True, LATER, 30),
    ("product_type", "router", ["ca-mtl"], True, "2028-06-30", None),
    ("type", "pair", None, True, None, None),
    ("type", "wg", ["ca"], False, EARLIER, None),
    ("type", "wg", ["uk"], False, None, None),
    ("type", "wg", None, True, LATER, 60),
    ("type", "wg", ["ca", "uk"], True, LATER, 90),
]


def product(product_id, kind):
    type_key, type_value, servers, active, expiry, days = kind
    default = servers[0] if servers else "ca"
    record = {
        "id": product_id,
        "config_token": "bench-%06d" % product_id,
        type_key: type_value,
        "server": default,
        "server_name": NAMES[default],
        "is_active": active,
    }
    if servers is not None:
        record["available_servers"] = servers
    if expiry is not None:
        record["expiry_date"] = expiry
    if days is not None:
        record["days_remaining"] = days
    return record


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    mixed = [product(i, KINDS[i % len(KINDS)]) for i in range(1, 10_001)]
    single = [product(20_000 + i, KINDS[1]) for i in range(1, 1_001)]
    accounts = [
        {"email": "p%d@bench.example" % count, "password": PASSWORD,
         "products": [p["id"] for p in mixed[:count]]}
        for count in (10, 1_000, 10_000)
    ] + [
        {"email": "c%d@bench.example" % count, "password": PASSWORD,
         "products": [p["id"] for p in single[:count]]}
        for count in (100, 1_000)
    ]
    plans = [
        {"plan_key": "standard", "tier": "standard", "label": "Standard VPN", "amounts": 7.99,
         "has_trial": True, "trial_days": 3,
         "product": {"type": "wg", "server": "ca", "available_servers": ["ca", "uk"]}},
        {"plan_key": "premium", "tier": "premium", "label": "Premium Residential",
         "amounts": 14.99, "has_trial": False, "trial_days": 0,
         "product": {"type": "wg", "server": "ca-res", "available_servers": ["ca-res"]}},
    ]
    data = {"servers": SERVERS, "products": mixed + single, "plans": plans,
            "accounts": accounts}
    with open(sys.argv[1], "w", encoding="utf-8") as output:
        json.dump(data, output, ensure_ascii=False)


if __name__ == "__main__":
    main()
