"""lockdownd: the device's front door on port 62078. It answers the handshake (query type,
values, session start without SSL) and starts services on new ports."""

from wire import PlistChannel


class LockdownService:
    def __init__(self, device, sock):
        self.device, self.sock = device, sock
        self.channel = PlistChannel(sock)
        self.session_id = None

    def serve(self):
        while True:
            request = self.channel.recv()
            if request is None:
                return
            name = request.get("Request")
            self.device.record({key: request[key] for key in ("Request", "Label", "Key", "Domain", "Service")
                                if key in request} | {"lockdown": name})
            handler = getattr(self, "do_" + str(name), None)
            answer = handler(request) if handler else {"Error": "InvalidRequest"}
            self.channel.send({"Request": name} | answer)
            if name == "Goodbye":
                return

    def do_QueryType(self, _request):
        return {"Type": "com.apple.mobile.lockdown"}

    def do_GetValue(self, request):
        domain, key = request.get("Domain"), request.get("Key")
        values = self.device.domains.get(domain) if domain else self.device.values
        if values is None:
            return {"Error": "MissingValue"}
        if key is None:
            return {"Value": {k: v for k, v in values.items()}}
        if key not in values:
            return {"Error": "MissingValue"}
        return {"Key": key, "Value": values[key]}

    def do_ValidatePair(self, request):
        return {} if self.device.paired else {"Error": "InvalidHostID"}

    def do_StartSession(self, request):
        if not self.device.paired or request.get("HostID") != self.device.host_id:
            return {"Error": "InvalidHostID"}
        self.session_id = self.device.new_session_id()
        return {"SessionID": self.session_id, "EnableSessionSSL": False}

    def do_StopSession(self, _request):
        self.session_id = None
        return {"Result": "Success"}

    def do_StartService(self, request):
        service = request.get("Service")
        if self.session_id is None:
            return {"Error": "NoRunningSession"}
        port = self.device.start_service(service)
        if port is None:
            return {"Service": service, "Error": "InvalidService"}
        return {"Service": service, "Port": port, "EnableServiceSSL": False}

    def do_Goodbye(self, _request):
        return {"Result": "Success"}
