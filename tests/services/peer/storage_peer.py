#!/usr/bin/env python3
"""Object storage for the upload tests: moto's server over HTTPS on 127.0.0.1, inside this process,
with signatures checked, a user with a key and one bucket.

Usage: storage_peer.py CERT KEY BUCKET
Prints {"port": N, "key_id": ..., "secret": ...} when ready, or {"skip": reason} when moto is
missing. Then reads JSON lines from stdin and answers each with one JSON line:
  {"cmd": "get", "key": K}   {"size": n, "sha256": hex} or {"error": text}
  {"cmd": "list"}            {"keys": [...]}
  {"cmd": "clear"}           every object deleted, then as "list"
  {"cmd": "quit"}
"""
import hashlib
import json
import logging
import os
import sys
import threading

CERT, KEY, BUCKET = sys.argv[1], sys.argv[2], sys.argv[3]

# Read by moto when it is imported: the first calls (the user's set-up below) need no signature.
os.environ["INITIAL_NO_AUTH_ACTION_COUNT"] = "4"
try:
    import boto3
    from moto.moto_server.werkzeug_app import DomainDispatcherApplication, create_backend_app
    from werkzeug.serving import make_server
except ImportError:
    print(json.dumps({"skip": "moto is not installed; the upload was not tried against a storage peer"}), flush=True)
    sys.exit(0)

logging.getLogger("werkzeug").setLevel(logging.ERROR)  # no line per request on the test's output
# moto's server runs in this process on a port the system picks: it listens once make_server
# returns, so nothing waits for it to come up, however slowly this machine starts Python.
server = make_server("127.0.0.1", 0, DomainDispatcherApplication(create_backend_app), threaded=True,
                     ssl_context=(CERT, KEY))
port = server.server_address[1]
os.environ["MOTO_PORT"] = str(port)  # as moto's own server start says where it listens
threading.Thread(target=server.serve_forever, daemon=True).start()
endpoint = "https://127.0.0.1:%d" % port
try:
    anon = dict(endpoint_url=endpoint, verify=CERT, region_name="us-east-1",
                aws_access_key_id="AKIAIOSFODNN7EXAMPLE", aws_secret_access_key="x" * 40)
    iam = boto3.client("iam", **anon)
    iam.create_user(UserName="uploader")
    key = iam.create_access_key(UserName="uploader")["AccessKey"]
    policy = iam.create_policy(PolicyName="all", PolicyDocument=json.dumps({
        "Version": "2012-10-17", "Statement": [{"Effect": "Allow", "Action": "*", "Resource": "*"}]}))
    iam.attach_user_policy(UserName="uploader", PolicyArn=policy["Policy"]["Arn"])
    s3 = boto3.client("s3", endpoint_url=endpoint, verify=CERT, region_name="us-east-1",
                      aws_access_key_id=key["AccessKeyId"], aws_secret_access_key=key["SecretAccessKey"])
    s3.create_bucket(Bucket=BUCKET)
    print(json.dumps({"port": port, "key_id": key["AccessKeyId"], "secret": key["SecretAccessKey"]}), flush=True)
    for line in sys.stdin:
        cmd = json.loads(line)
        if cmd["cmd"] == "quit":
            break
        try:
            if cmd["cmd"] == "get":
                body = s3.get_object(Bucket=BUCKET, Key=cmd["key"])["Body"].read()
                answer = {"size": len(body), "sha256": hashlib.sha256(body).hexdigest()}
            else:
                if cmd["cmd"] == "clear":
                    for o in s3.list_objects_v2(Bucket=BUCKET).get("Contents", []):
                        s3.delete_object(Bucket=BUCKET, Key=o["Key"])
                answer = {"keys": [o["Key"] for o in s3.list_objects_v2(Bucket=BUCKET).get("Contents", [])]}
        except Exception as e:  # the test reads the error
            answer = {"error": str(e)}
        print(json.dumps(answer), flush=True)
finally:
    server.shutdown()
