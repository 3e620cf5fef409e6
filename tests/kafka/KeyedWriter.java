// Writes keyed records the way the Apache Kafka Java client does, with its default partitioner
// choosing each record's partition, and prints where each went: one "KEY PARTITION" line per
// record. For the tests of the searches' key look-up.
//
//   java -cp "<kafka libs>/*" KeyedWriter.java BOOTSTRAP TOPIC COUNT

import java.util.ArrayList;
import java.util.Properties;
import java.util.concurrent.Future;

import org.apache.kafka.clients.producer.KafkaProducer;
import org.apache.kafka.clients.producer.ProducerRecord;
import org.apache.kafka.clients.producer.RecordMetadata;
import org.apache.kafka.common.serialization.StringSerializer;

public class KeyedWriter {
  public static void main(String[] args) throws Exception {
    Properties props = new Properties();
    props.put("bootstrap.servers", args[0]);
    props.put("key.serializer", StringSerializer.class.getName());
    props.put("value.serializer", StringSerializer.class.getName());
    String topic = args[1];
    int count = Integer.parseInt(args[2]);
    try (var producer = new KafkaProducer<String, String>(props)) {
      var sent = new ArrayList<Future<RecordMetadata>>();
      for (int i = 0; i < count; ++i) {
        sent.add(producer.send(new ProducerRecord<>(topic, "java-key-" + i, "java-value-" + i)));
      }
      for (int i = 0; i < count; ++i) {
        System.out.println("java-key-" + i + " " + sent.get(i).get().partition());
      }
    }
  }
}
